// The module's entry point: kitpanels offers its dialogs through
// ToolDialogFactory and adds the factory's key table to the dialog catalog,
// so `brivex dialog KEY` opens them; it registers no worksheet function or
// command.
#include "dialogs/base/dialog_catalog.h"
#include "dialogs/tools/kitpanels.h"
#include "host/calc/registry.h"

BRIVEX_MODULE(kitpanels) { bx::panel::register_dialog_factory("tool", bx::kit::ToolDialogFactory::dialog_map()); }
