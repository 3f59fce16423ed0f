#!/usr/bin/env bash
# The dialogs on a screen many people have (1280x800 or 1366x768, the first
# argument; or a netbook's 1024x600), on a virtual display of its own:
#  - every chart and tool dialog opened: every widget at its natural size
#    and wholly in view once scrolled to, the map list open, rows shown (the
#    picture dialogs' size rows, the map list, the progress strip) and gone
#    again; the range box's modality with real clicks; screenshots of the
#    dialogs with their columns filled (the display test programs' tests
#    that need a display of their own, OwnDisplayTest.*: real wheel turns
#    over a drop-down among them);
#  - every tab of the ribbon window (screens 1280 pixels across or more):
#    every button at its natural size and on the screen;
#  - a message box listing many rows (`brivex command rename` with 40 files
#    that are gone): wholly on the screen, closed with Return.
# Screenshots go to $BRIVEX_SCREENSHOT_DIR when set. A test the programs skip
# counts as failed. Exits 77 (skipped) without Xvfb.
set -u
size="$1" charts="$2" tools="$3" ribbon="$4" brivex="$(realpath "$5")"
py=/usr/bin/python3
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
for tool in Xvfb xdotool xwininfo; do command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }; done
"$py" -c 'import openpyxl' 2>/dev/null || { echo "skipped: no openpyxl"; exit 77; }
display_work
export LC_ALL=C.UTF-8 XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" BRIVEX_NO_BROWSER=1 \
  BRIVEX_OWN_DISPLAY=1 BRIVEX_SCREENSHOT_DIR="${BRIVEX_SCREENSHOT_DIR:-$work/shots}"
mkdir -p "$BRIVEX_SCREENSHOT_DIR"
cd "$work"
start_own_display "$size" display.txt || { echo "skipped: Xvfb did not start"; exit 77; }
screen_h="${size#*x}"

# gtest PROGRAM FILTER: runs the tests; a skipped one is a failure here.
gtest() {
  local out
  out="$("$1" --gtest_filter="$2" --gtest_brief=1 2>&1)"
  local rc=$?
  echo "$out"
  check "$(basename "$1") $2 ran" "0" "$rc"
  check "$(basename "$1") $2 skipped none" "" "$(grep -F '[  SKIPPED ]' <<<"$out")"
}
gtest "$charts" '*EveryWidget*:*MapList*:OwnDisplayTest.*'
gtest "$tools" '*'
# The ribbon window needs 1280 pixels across; a smaller screen (1024x600,
# a netbook's) checks the dialogs and boxes only.
[[ ${size%x*} -ge 1280 ]] && gtest "$ribbon" '*EveryTab*'

# A message box listing 40 failed renames.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "重命名"
ws.append(["序号", "文件名", "文件名-修改后", "扩展名", "扩展名-修改后", "文件路径", "原绝对路径"])
for i in range(1, 41):
    ws.append([i, f"季度报告-{i}", f"新名字-{i}", ".xlsx", ".xlsx", "/nonexistent/月度资料", f"/nonexistent/月度资料/季度报告-{i}.xlsx"])
wb.save("rename.xlsx")
PY
"$brivex" command rename rename.xlsx >rename.out 2>&1 &
pid=$!
if box="$(window "提示")"; then
  geometry="$(xwininfo -id "$box")"
  top="$(awk '/Absolute upper-left Y/ {print $NF}' <<<"$geometry")"
  height="$(awk '/Height:/ {print $NF}' <<<"$geometry")"
  check "rename box top on the screen" "yes" "$([[ $top -ge 0 ]] && echo yes || echo "no: $top")"
  check "rename box bottom on the screen" "yes" \
    "$([[ $((top + height)) -le $screen_h ]] && echo yes || echo "no: $((top + height)) > $screen_h")"
  import -window root "$BRIVEX_SCREENSHOT_DIR/rename_box_$size.png"
  xdotool windowfocus --sync "$box" && sleep 0.3
  xdotool key Return                    # the OK button has the focus
  gone "提示"
else
  check "rename box shown" "yes" "no"
fi
finish $pid
check "rename exit" "0" "$exit_code"

[[ $fail -eq 0 ]] || { echo "--- brivex command rename:"; cat rename.out; }
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
