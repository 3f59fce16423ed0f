// The module's entry point: panelbase provides a base class to the dialog
// modules and registers no worksheet function or command.
#include "dialogs/base/panelbase.h"
#include "host/registry.h"

BRIVEX_MODULE(panelbase) {}
