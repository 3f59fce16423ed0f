// The module's entry point: plotpanels offers its dialogs through
// ChartDialogFactory and registers no worksheet function or command.
#include "dialogs/charts/plotpanels.h"
#include "host/registry.h"

BRIVEX_MODULE(plotpanels) {}
