// The module's entry point: panelbase provides the dialog base class to the
// dialog modules and the `brivex dialog` entry, which opens any dialog a
// factory registered in the dialog catalog. It registers no worksheet
// function or command.
#include "dialogs/base/panelbase.h"
#include "host/calc/registry.h"

BRIVEX_MODULE(panelbase) { registry.add_entry(bx::panel::dialog_command_entry()); }
