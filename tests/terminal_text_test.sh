#!/usr/bin/env bash
# A stranger's text on the user's terminal: cell values, sheet names, error
# texts and progress lines that hold escape sequences (clear the screen, set
# the window title) or line ends are printed escaped ("\x1b"), through
# `brivex eval` and `brivex calc`, on a terminal and into a pipe; Chinese text
# is printed as it is, and the saved workbook keeps every value exactly.
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
cli_setup "$1"

# The stranger's workbook. openpyxl cannot write a control character, so the
# file is edited after: cell texts carry the spreadsheet's _xHHHH_ escape,
# the sheet name a character reference.
"$py" - <<'PY'
import zipfile, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "S"
ws["A1"] = "CLEAR清屏"
ws["A2"] = "第一行\n第二行"
ws["B1"] = '=regexExtract(A1,".+")'
other = wb.create_sheet("SHEETNAME")
other["A1"] = '=xLookup(1)'
wb.save("esc.xlsx")
with zipfile.ZipFile("esc.xlsx") as z:
    parts = {n: z.read(n) for n in z.namelist()}
for name, data in parts.items():
    data = data.replace(b"CLEAR", b"_x001B_[2J_x001B_]0;pwned_x0007_")
    if name == "xl/workbook.xml":
        data = data.replace(b"SHEETNAME", b"E_x001B_c")  # how writers keep a control character
    parts[name] = data
with zipfile.ZipFile("esc.xlsx", "w") as z:
    for n, data in parts.items():
        z.writestr(n, data)
PY
esc=$'\x1b' bel=$'\x07'
raw=$'\x1b[2J\x1b]0;pwned\x07清屏'
shown='\x1b[2J\x1b]0;pwned\x07清屏'
# on_terminal OUT COMMAND...: runs COMMAND with its output on a terminal of
# its own; OUT receives what the terminal showed (its line ends as "\n").
on_terminal() {
  local out="$1"
  shift
  "$py" - "$out" "$@" <<'PY'
import os, pty, sys
out = sys.argv[1]
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
data = b""
while True:
    try:
        chunk = os.read(fd, 65536)
    except OSError:
        break
    if not chunk:
        break
    data += chunk
_, status = os.waitpid(pid, 0)
open(out, "wb").write(data.replace(b"\r\n", b"\n"))
sys.exit(os.waitstatus_to_exitcode(status))
PY
}
has() { grep -q -F -- "$2" "$1" && echo yes || echo no; }
raw_count() { grep -c "[$esc$bel]" "$1"; }

# eval on a terminal: the value escaped, a value's own line ends kept.
on_terminal tty.txt "$brivex" eval '=regexExtract(S!A1,".+")' --book esc.xlsx
check "eval on a terminal: exit" "0" "$?"
check "eval on a terminal: escaped, nothing raw" "yes:0" "$(has tty.txt "$shown"):$(raw_count tty.txt)"
on_terminal tty.txt "$brivex" eval '=S!A2&"|"&S!A1' --book esc.xlsx
check "eval on a terminal: line ends kept" "第一行|第二行|$shown" "$(tr '\n' '|' < tty.txt | sed 's/|$//')"
# Into a pipe the value is data: exactly as the cell holds it.
check "eval into a pipe: the value as it is" "$raw" "$("$brivex" eval '=regexExtract(S!A1,".+")' --book esc.xlsx)"
# A sheet name in an error text.
"$brivex" eval '=1' --book esc.xlsx --cell $'X\x1b[2J!A1' >out.txt 2>err.txt
check "eval, missing sheet: exit and line" "1:brivex: no sheet named X\\x1b[2J in esc.xlsx" "$?:$(cat err.txt)"

# calc: the error list names the sheet escaped, into a pipe and on a terminal.
cp esc.xlsx esc2.xlsx
"$brivex" calc esc.xlsx >out.txt 2>err.txt
check "calc: exit" "0" "$?"
check "calc: sheet name escaped, nothing raw" "yes:0:0" \
  "$(has out.txt "'E\\x1bc'!A1: #VALUE! TypeError"):$(raw_count out.txt):$(raw_count err.txt)"
on_terminal tty.txt "$brivex" calc esc2.xlsx
check "calc on a terminal: escaped, nothing raw" "yes:0" "$(has tty.txt "'E\\x1bc'!A1: #VALUE!"):$(raw_count tty.txt)"
# The saved workbook keeps the texts and the sheet's name exactly (written
# with the _xHHHH_ escapes XML needs, read back as they were).
check "calc: saved exactly, as written" "2|0" \
  "$(unzip -p esc.xlsx xl/worksheets/sheet1.xml xl/sharedStrings.xml | grep -o '_x001B_\[2J_x001B_\]0;pwned_x0007_清屏' | wc -l)|$(unzip -p esc.xlsx 'xl/*' | grep -c "[$esc$bel]")"
check "calc: saved exactly, read back" "$raw" "$("$brivex" eval '=S!B1' --book esc.xlsx)"
"$brivex" calc esc.xlsx >out.txt 2>&1
check "calc: the sheet's name read back" "yes" "$(has out.txt "'E\\x1bc'!A1: #VALUE!")"

# -v: the log's lines on stderr quote the workbook too (a region name no map
# knows): escaped on a terminal as in a pipe.
"$py" - <<'PY'
import zipfile, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "M"
for row in (["地区", "值"], ["CLEAR北京", 1], ["上海", 2]):
    ws.append(row)
ws["D1"] = '=bc_Map(A1:B3,"地区","值","china","t")'
wb.save("map.xlsx")
with zipfile.ZipFile("map.xlsx") as z:
    parts = {n: z.read(n) for n in z.namelist()}
with zipfile.ZipFile("map.xlsx", "w") as z:
    for n, data in parts.items():
        z.writestr(n, data.replace(b"CLEAR", b"_x001B_[2J_x001B_]0;pwned_x0007_"))
PY
cp map.xlsx map2.xlsx
on_terminal tty.txt "$brivex" -v calc map.xlsx
check "-v on a terminal: the log line escaped, nothing raw" "yes:0" \
  "$(has tty.txt "no region for \x1b[2J\x1b]0;pwned\x07北京"):$(raw_count tty.txt)"
"$brivex" calc map2.xlsx -v >out.txt 2>err.txt
check "-v into a pipe: the log line escaped, nothing raw" "yes:0" \
  "$(has err.txt "no region for \x1b[2J\x1b]0;pwned\x07北京"):$(raw_count err.txt)"

# What a person typed echoed back: an answers file's press or pick naming
# no button, and command-line words naming nothing (a ribbon button, a dialog
# key, an option, a command, a subcommand, a cell), each holding an escape
# sequence, a bell, a right-to-left override and a 100,000-character line.
# The message quotes it escaped and cut (shown_text): no control character
# and no long line reaches the terminal.
rlo=$'\u202e'
hostile=$'\x1b[2J\x07'"$rlo$(head -c 100000 /dev/zero | tr '\0' x)"
quoted='\x1b[2J\x07\u202exxxxxxxxxx'
"$py" - "$hostile" <<'PY'
import json, sys
hostile = sys.argv[1]
for name, step in (("press", {"press": hostile}), ("pick", {"pick": hostile, "answer": "S!$A$1:$B$2"})):
    json.dump({"steps": [step]}, open(name + ".json", "w", encoding="utf-8"), ensure_ascii=False)
PY
# name | exit code | what the message says | the command (HOSTILE: the text)
echoes='answers: press a button that does not exist|1|没有按钮: QUOTED|dialog wordcloud esc.xlsx --cell S!D1 --answers press.json
answers: pick a field without a pick button|1|没有带“选择”按钮的字段: QUOTED|dialog wordcloud esc.xlsx --cell S!D1 --answers pick.json
ribbon: press a button that does not exist|2|brivex ribbon: no such button: QUOTED|ribbon esc.xlsx --press HOSTILE
dialog: a key no dialog has|2|brivex dialog: 不支持的对话框类型: QUOTED|dialog HOSTILE esc.xlsx --cell S!D1
dialog: an unknown option|2|brivex dialog: unknown option --QUOTED|dialog wordcloud esc.xlsx --cell S!D1 --HOSTILE
command: an unknown command|1|brivex: unknown command: QUOTED|command HOSTILE esc.xlsx
an unknown subcommand|2|brivex: unknown subcommand: QUOTED|HOSTILE
calc: an unknown option|2|brivex: The following argument was not expected: --QUOTED|calc esc.xlsx --HOSTILE
eval: a cell that is no reference|1|brivex: invalid reference: QUOTED|eval =1 --book esc.xlsx --cell HOSTILE'
while IFS='|' read -r name code says command; do
  args=()
  for word in $command; do args+=("${word//HOSTILE/$hostile}"); done
  "$brivex" "${args[@]}" >echo.txt 2>&1 </dev/null
  got=$?
  check "$name: exit" "$code" "$got"
  check "$name: quoted escaped and cut, nothing raw, no long line" "yes:0:0:yes" \
    "$(has echo.txt "${says//QUOTED/$quoted}"):$(raw_count echo.txt):$(grep -c "$rlo" echo.txt):$(awk 'length > 1000 { long = 1 } END { print long ? "no" : "yes" }' echo.txt)"
done <<< "$echoes"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
