#!/usr/bin/env bash
# What reaches outside the book acts once in a calculation, on the final
# values of what it reads: a mail, chat requests, a download, a notice and a
# chart page, each reading cells that a sort on a later sheet fills (the
# rows under its anchor), through `brivex calc --trust` against local peers
# that write down what they are sent. After an edit, each acts once more,
# with the new values. A chart whose title reads a ring opens no page.
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
here="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
cli_setup "$1" BRIVEX_LLM_API_KEY=llm-secret-key BRIVEX_LLM_MODEL=m BRIVEX_MAIL_PASSWORD=mail-secret-pw \
  BRIVEX_MAIL_SENDER=analyst@example.cn BRIVEX_MAIL_SMTP_SERVER=localhost
export BRIVEX_EXECUTABLE=/bin/true  # notices are stored; their runner is a stand-in
export BRIVEX_NOTICES_FOLDER="$work/notices"
start_notice_bus "$work/shown.jsonl" || { echo "FAIL no private session bus (dbus-daemon, python3-gi)"; exit 1; }

start_counting_peers
trap 'kill "${peer_pids[@]}" "${notice_bus_pids[@]}" 2>/dev/null; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
base="$peer_base"
# Pages are "opened" by writing their address down.
unset BRIVEX_NO_BROWSER
printf '#!/bin/sh\necho "$1" >> "%s/opened.txt"\n' "$work" > browser
chmod 755 browser
export BROWSER="$work/browser"

# Sheet F comes first; S holds the data and the sorts: C1 sorts E1:E3 (C2 is
# the second value), H3 sorts K1:K4 (H4:H6 its last three), M2 sorts the
# word table P1:Q3 under the header row M1:N1. S2 reads V2, which U2's
# result covers, and U2 reads T2, which S2's covers: a ring, whose cell S2
# F!A7's title reads.
"$py" - "$base" <<'PY'
import sys, openpyxl
base = sys.argv[1]
wb = openpyxl.Workbook()
f = wb.active
f.title = "F"
s = wb.create_sheet("S")
for i, v in enumerate(["c", "a", "b"], 1):
    s.cell(i, 5, v)
for i, v in enumerate(["z", "b", "c", "a"], 1):
    s.cell(i, 11, v)
for i, (w, n) in enumerate([("甲", 3), ("乙", 1), ("丙", 2)], 1):
    s.cell(i, 16, w)
    s.cell(i, 17, n)
s["X1"] = "to@example.cn"
s["M1"], s["N1"] = "词语", "权重"
s["C1"] = "=sort(S!E1:E3,1)"
s["H3"] = "=sort(S!K1:K4,1)"
s["M2"] = "=sort(S!P1:Q3,1)"
s["S2"] = '=split("a,"&V2&"x",",")'
s["U2"] = '=split("b,"&T2,",")'
f["A1"] = '=bt_Mail("报告 "&S!C2,"body",S!X1:X1)'
f["A2"] = '=bt_LLM("问 "&S!C2)'
f["C1"] = "=bt_LLMGen(S!H4:H6,2)"
f["A4"] = f'=bt_Download("{base}/file/"&S!C2,"dl-"&S!C2&".txt")'
f["A5"] = '=bt_Notice("提醒 "&S!C2,"内容",3600)'
f["A6"] = '=bc_WordCloud(S!M1:N4,"词语","权重","词 "&S!C2)'
f["A7"] = '=bc_WordCloud(S!M1:N4,"词语","权重",S!S2)'
wb.save("book.xlsx")
PY

# acted: what each peer saw, one line each, in the order they saw it.
mails() {
  "$py" - <<'PY'
import email, glob, os
from email import policy
for p in sorted(glob.glob("smtp-out/mail-*.eml"), key=os.path.getmtime):
    print(email.message_from_bytes(open(p, "rb").read(), policy=policy.default)["Subject"])
PY
}
asked() {  # one line a request: method, path, prompt (its line ends as \n)
  "$py" -c 'import json
for r in map(json.loads, open("requests.log")):
    print(r["method"], r["path"], *([r["prompt"].replace("\n", "\\n")] if r["prompt"] else []))' 2>/dev/null
}
notices() { cat notices/*.json 2>/dev/null | grep -o '提醒 [a-z]*' ; }
count() { if [[ -z "$1" ]]; then echo 0; else printf '%s\n' "$1" | wc -l; fi; }

"$brivex" calc book.xlsx --trust > out1.txt 2>&1
rc=$?
check "first calculation: exit" "0" "$rc"
check "first calculation: the ring's two cells are its errors" "yes" \
  "$(grep -q "S!S2: #CALC! circular reference" out1.txt && grep -q "S!U2: #CALC! circular reference" out1.txt && echo yes || echo no)"
check "one mail, on the final subject" "报告 b" "$(mails)"
check "one chat request on the final cell" "1|POST /v1/chat/completions 问 b" \
  "$(asked | grep -c '问 ')|$(asked | grep '问 ')"
check "one generating request, on the final rows" "1|yes" \
  "$(asked | grep -c '生成')|$(asked | grep '生成' | grep -q 'b\\nc\\nz' && echo yes || echo no)"
check "one download of the final address" "GET /file/b" "$(asked | grep GET)"
check "the downloaded file" "file /file/b" "$(cat dl-b.txt 2>/dev/null)"
check "one notice, on the final title" "提醒 b" "$(notices)"
opened="$(cat opened.txt 2>/dev/null)"
check "one page opened (none for the title that reads the ring)" "1" "$(count "$opened")"
check "the page shows the final title and rows" "yes" \
  "$(grep -q '词 b' "$(sed 's|^file://||' <<<"$opened")" 2>/dev/null && grep -q '丙' wordcloud.html && echo yes || echo no)"

# An edit: E2 "a" becomes "d" (the sort's second value is then c).
edit book.xlsx S E2=d
"$brivex" calc book.xlsx --trust > out2.txt 2>&1
check "second calculation: exit" "0" "$?"
check "a second mail, on the new subject" "报告 b|报告 c" "$(mails | paste -sd'|')"
check "a second chat request, on the new cell" "2|问 c" "$(asked | grep -c '问 ')|$(asked | grep '问 ' | tail -1 | cut -d' ' -f3-)"
check "a second download" "GET /file/b|GET /file/c" "$(asked | grep GET | paste -sd'|')"
check "a second notice" "提醒 b|提醒 c" "$(notices | sort | paste -sd'|')"
check "a second page" "2" "$(count "$(cat opened.txt)")"

[[ -n "${KEEP:-}" ]] && echo "kept $work"
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
