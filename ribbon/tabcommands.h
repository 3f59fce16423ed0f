// tabcommands: the ribbon commands (ribbon_commands.h: show_chart_dialog,
// show_tool_dialog and the 48 handlers), the only module that uses the
// dialog factories of plotpanels and kitpanels, and the ribbon window of
// `brivex ribbon` (ribbon_window.h, laid out by ribbon_layout.h).
//
// Loading the module loads plotpanels and kitpanels (it fails as a whole
// when either cannot load) and registers the `brivex ribbon` entry; it
// opens no window. Everything runs on the calling thread, each dialog's
// event loop inside the handler's call.
#pragma once

#include "ribbon/ribbon_commands.h"
#include "ribbon/ribbon_entry.h"
#include "ribbon/ribbon_layout.h"
#include "ribbon/ribbon_session.h"
#include "ribbon/ribbon_window.h"
