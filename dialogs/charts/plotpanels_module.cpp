// The module's entry point: plotpanels offers its dialogs through
// ChartDialogFactory and adds the factory's key table to the dialog catalog,
// so `brivex dialog KEY` opens them; it registers no worksheet function or
// command.
#include "dialogs/base/dialog_catalog.h"
#include "dialogs/charts/plotpanels.h"
#include "host/calc/registry.h"

BRIVEX_MODULE(plotpanels) {
  bx::panel::register_dialog_factory("chart", bx::plot::ChartDialogFactory::dialog_map());
}
