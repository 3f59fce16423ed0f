#!/usr/bin/env bash
# After the stop nothing new acts. `brivex calc --trust` against local peers
# that write down what they are sent (a chat service that holds a "hold"
# prompt until the test lets it go, a mail server): Ctrl-C pressed once the
# held chat request has arrived, a --seconds deadline that passes while it
# is held, and Ctrl-C pressed twice before anything is calculated (the
# calculation's grace then calculates the book). No mail is sent and no
# request begins after the stop: each formula left waiting to act, and
# what reads it, shows the stop, and the summary says the run was stopped;
# the streams running end their own way (or are stopped).
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
here="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
cli_setup "$1" BRIVEX_LLM_API_KEY=llm-secret-key BRIVEX_LLM_MODEL=m BRIVEX_MAIL_PASSWORD=mail-secret-pw \
  BRIVEX_MAIL_SENDER=analyst@example.cn BRIVEX_MAIL_SMTP_SERVER=localhost

mkfifo hold begun
start_counting_peers "$work/hold"
trap 'kill "${peer_pids[@]}" 2>/dev/null; [[ -n "${KEEP:-}" ]] || rm -rf "$work"' EXIT
export PYTHONPATH="$here"  # ctrl_c.py

# mail.xlsx: A1 mails what the chat in A2 answers, C1 reads A1. chain.xlsx:
# eight chat cells, each asking about the answer before it. sorted.xlsx: a
# mail on the second row of a sort, and a reader of the sort.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
f = wb.active
f.title = "F"
f["X1"] = "to@example.cn"
f["A1"] = '=bt_Mail("报告 "&F!A2,"body",F!X1:X1)'
f["A2"] = '=bt_LLM("hold 问")'
f["C1"] = '=A1&"?"'
wb.save("mail.xlsx")
wb = openpyxl.Workbook()
f = wb.active
f.title = "F"
f["A1"] = '=bt_LLM("hold 1")'
for r in range(2, 9):
    f[f"A{r}"] = f'=bt_LLM("问 "&A{r - 1})'
wb.save("chain.xlsx")
wb = openpyxl.Workbook()
f = wb.active
f.title = "F"
f["X1"] = "to@example.cn"
for i, v in enumerate(["c", "a", "b"], 1):
    f.cell(i, 5, v)
f["C1"] = "=sort(F!E1:E3,1)"
f["A1"] = '=bt_Mail("报告 "&F!C2,"body",F!X1:X1)'
f["G1"] = '=C2&"!"'
wb.save("sorted.xlsx")
PY

# interrupted BOOK PROMPT: `brivex calc BOOK --trust -o out-BOOK`; once the
# chat request PROMPT has arrived, one Ctrl-C, and once it is handled the
# held answer goes. Prints what brivex printed on stdout, then "exit N".
interrupted() {
  "$py" - "$brivex" "$1" "$2" <<'PY'
import json, os, subprocess, sys, time
import ctrl_c
brivex, book, prompt = sys.argv[1:4]
p = subprocess.Popen([brivex, "calc", book, "--trust", "-o", "out-" + book], stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL, text=True)
def arrived():
    try:
        return any(json.loads(l)["prompt"] == prompt for l in open("requests.log", encoding="utf-8"))
    except FileNotFoundError:
        return False
for _ in range(6000):  # the request is on its way (60 s at most)
    if arrived() or p.poll() is not None:
        break
    time.sleep(0.01)
if p.poll() is None:
    ctrl_c.press(p)
    with open("hold", "w"):  # the held answer goes
        pass
out = p.communicate()[0]
print(out, end="")
print("exit", p.returncode)
PY
}
asked() { "$py" -c 'import json
for r in map(json.loads, open("requests.log", encoding="utf-8")): print(r["prompt"])' 2>/dev/null; }
no_mail() { [[ ! -s smtp-out/connections.txt ]] && ! ls smtp-out/mail-*.eml >/dev/null 2>&1 && echo yes || echo no; }
stopped_cells() { sed -n 's/^not calculated (the stop came first; each shows #N\/A stopped before it finished): //p' <<<"$1"; }
summary_stopped() { grep -qE "^calculated [0-9]+ formulas, [0-9]+ errors, stopped: $2 not calculated" <<<"$1" && echo yes || echo no; }

# Ctrl-C while the chat the mail reads streams: the chat ends (answered, or
# stopped a second later), the mail never goes.
out="$(interrupted mail.xlsx "hold 问")"
check "Ctrl-C during a chat: exit" "exit 0" "$(tail -1 <<<"$out")"
check "Ctrl-C during a chat: no mail is sent, no connection made" yes "$(no_mail)"
check "Ctrl-C during a chat: the summary says stopped" yes "$(summary_stopped "$out" 2)"
check "Ctrl-C during a chat: the mail and its reader show the stop" "F!A1 F!C1" "$(stopped_cells "$out")"
check "Ctrl-C during a chat: the chat was asked once" "hold 问" "$(asked)"
check "Ctrl-C during a chat: the saved mail cell" "#N/A" "$("$py" -c '
import openpyxl; print(openpyxl.load_workbook("out-mail.xlsx", data_only=True)["F"]["A1"].value)')"

# A chain of eight chat cells: no request after the first.
: > requests.log
out="$(interrupted chain.xlsx "hold 1")"
check "Ctrl-C in a chain of chats: exit" "exit 0" "$(tail -1 <<<"$out")"
check "Ctrl-C in a chain of chats: only the first was asked" "hold 1" "$(asked)"
check "Ctrl-C in a chain of chats: the seven after it show the stop" "F!A2 F!A3 F!A4 F!A5 F!A6 F!A7 F!A8" \
  "$(stopped_cells "$out")"

# --seconds runs out while the chat is held (never let go): the chat is
# stopped, the mail never goes. A deadline that passed before the chat was
# asked (a machine too busy to get there) is tried again, longer.
for seconds in 3 10 30; do
  : > requests.log
  out="$("$brivex" calc mail.xlsx --trust -o out-seconds.xlsx --seconds "$seconds" 2>/dev/null)"
  rc=$?
  : 1<>hold  # the held chat (if it came) is let go
  [[ "$(asked)" == "hold 问" ]] && break
done
check "--seconds during a chat: the chat was asked once" "hold 问" "$(asked)"
check "--seconds during a chat: exit" "0" "$rc"
check "--seconds during a chat: no mail is sent" yes "$(no_mail)"
check "--seconds during a chat: the summary says stopped" yes "$(summary_stopped "$out" 2)"
check "--seconds during a chat: the mail and its reader show the stop" "F!A1 F!C1" "$(stopped_cells "$out")"

# Ctrl-C twice (the stop at once) while the calculation holds with its
# formulas read: its grace calculates the sort and its reader, the mail
# waiting for the sort does not go, and since the stop came before the
# first formula and halted the calculation, nothing is saved (exit 1).
out="$("$py" - "$brivex" <<'PY'
import os, subprocess, sys
import ctrl_c
p = subprocess.Popen([sys.argv[1], "calc", "sorted.xlsx", "--trust", "-o", "out-sorted.xlsx"], stdout=subprocess.PIPE,
                     stderr=subprocess.STDOUT, text=True, env=dict(os.environ, BRIVEX_TEST_CALC_BEGUN_FIFO="begun"))
with open("begun", "w"):  # returns once the calculation holds
    ctrl_c.press(p, 2)
out, _ = p.communicate()
print(out, end="")
print("exit", p.returncode)
PY
)"
check "a stop before the first formula: nothing saved, exit 1" "yes|exit 1|no" \
  "$(grep -q '^brivex: stopped before any formula of sorted.xlsx was calculated' <<<"$out" && echo yes || echo no)|$(tail -1 <<<"$out")|$([[ -e out-sorted.xlsx ]] && echo yes || echo no)"
check "a stop before the first formula: no mail is sent" yes "$(no_mail)"

[[ -n "${KEEP:-}" ]] && echo "kept $work"
echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
