// panelbase: the dialog framework. ChartDialogBase (the base of every chart
// and tool dialog: window, fields, pickers, column drop-downs, formula
// insertion, example-data sheets), PasswordEntry, the dialog catalog the
// factories register their key tables in, and the `brivex dialog` harness
// over it (with the replay of answers files).
//
// Loading the module registers the `brivex dialog` entry with the host and
// opens no window.
// Everything runs on the thread that creates a dialog, inside that dialog's
// own event loop. Failures are shown in error boxes titled "错误"; a dialog
// constructor that fails throws (the window goes with the object).
#pragma once

#include "dialogs/base/chart_dialog_base.h"
#include "dialogs/base/dialog_catalog.h"
#include "dialogs/base/dialog_command.h"
#include "dialogs/base/dialog_environment.h"
#include "dialogs/base/dialog_replay.h"
#include "dialogs/base/formula_text.h"
#include "dialogs/base/password_entry.h"
