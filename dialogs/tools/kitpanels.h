// kitpanels: the tool dialogs (one row each in tool_dialog_table.h) and
// ToolDialogFactory, the only way the rest of the system obtains a tool
// dialog; its key table is registered in the dialog catalog, so
// `brivex dialog KEY` opens every tool dialog.
//
// Loading the module registers no function and opens no window; no dialog
// exists until create_dialog is called. Everything runs on the thread that
// opens a dialog, inside the dialog's own event loop; the crawler dialog's
// button starts the debugging browser as a process of its own.
#pragma once

#include "dialogs/tools/chrome_launcher.h"
#include "dialogs/tools/tool_dialog_factory.h"
#include "dialogs/tools/tool_dialog_table.h"
