// The module's entry point: the ribbon commands are linked against the two
// dialog modules, and the module offers `brivex ribbon`.
#include "host/calc/registry.h"
#include "ribbon/tabcommands.h"

BRIVEX_MODULE(tabcommands) { registry.add_entry(bx::ribbon::ribbon_command_entry()); }
