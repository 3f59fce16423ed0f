// plotpanels: the chart dialogs and ChartDialogFactory, the only way the
// rest of the system obtains a chart dialog; its key table is registered in
// the dialog catalog, so `brivex dialog KEY` opens every chart dialog.
//
// Loading the module registers no function and opens no window;
// no dialog exists until create_dialog is called. Everything runs on the
// thread that opens a dialog, inside the dialog's own event loop.
#pragma once

#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/charts/chart_dialog_table.h"
#include "dialogs/charts/map_registry.h"
