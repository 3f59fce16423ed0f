#!/usr/bin/env bash
# The dialogs on the screens many people have: every chart and tool dialog
# opened, rows shown (the picture dialogs' size rows, the map list, the
# progress strip), OK and Cancel checked to be inside the window and the
# window on the screen; and the range box's modality with real clicks. Runs
# the display test programs on virtual screens of 1280x800 and 1366x768 of
# their own. Screenshots go to $BRIVEX_SCREENSHOT_DIR when set. Exits 77
# (skipped) without Xvfb.
set -u
charts="$1" tools="$2"
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }
display_work
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" BRIVEX_NO_BROWSER=1 BRIVEX_OWN_DISPLAY=1
status=0
for size in 1280x800 1366x768; do
  start_own_display "$size" "$work/display.txt" || { echo "skipped: Xvfb did not start"; exit 77; }
  echo "== $size"
  "$charts" --gtest_filter='*EveryWidget*:*RangeBox*:*MapList*' --gtest_brief=1 || status=1
  "$tools" --gtest_brief=1 || status=1
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
done
exit $status
