# Shared by the end-to-end scripts (sourced): check() counts and reports, and
# word_book writes the word-cloud workbook the dialog tests work on.
pass=0 fail=0
test_lib_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"  # the scripts change folder
# cli_setup BRIVEX [NAME=value ...]: the program under test as $brivex, Debian's
# python as $py, a fresh work folder $work (removed on exit) as the current
# folder, settings and logs kept inside it, no browser and no display; the
# NAME=value pairs are exported too.
cli_setup() {
  brivex="$(realpath "$1")"  # the scripts run inside $work
  shift
  py=/usr/bin/python3
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" BRIVEX_NO_BROWSER=1
  local kv
  for kv in "$@"; do export "$kv"; done
  unset DISPLAY
  cd "$work" || exit 1
}
# edit BOOK SHEET CELL=VALUE ...: cells typed into one sheet's part alone
# (edit_sheet_part.py); calc BOOK: `brivex calc BOOK --trust`, what it
# printed in BOOK.out.
edit() { "$py" "$(dirname "${BASH_SOURCE[0]}")/edit_sheet_part.py" "$@"; }
calc() { "$brivex" calc "$1" --trust > "$1.out" 2>&1; }
# Processor seconds (user and system) of one calculation of BOOK into
# out-BOOK: the work, which other work on the machine does not stretch as it
# does the wall clock. Its report goes to calc-BOOK.txt.
calc_seconds() {
  /usr/bin/time -f "%U %S" -o "time-$1.txt" "$brivex" calc "$1" -o "out-$1" > "calc-$1.txt" 2>&1
  awk '{ printf "%.3f", $1 + $2 }' "time-$1.txt"
}
# libreoffice PROFILE ARG...: LibreOffice, headless, with its profile in
# the folder PROFILE, through the start every test shares (libreoffice.sh:
# started once more, saying so on standard error, when it dies by a signal
# before it has read a file). What it printed on standard output; its exit
# status.
libreoffice() { bash "$test_lib_dir/libreoffice.sh" "$@"; }
# A script in parts takes, after BRIVEX, the names of the parts to run (all
# of them when none is named): `select_parts "${@:2}"`, then each block of
# part NAME is `if part NAME; then ... fi`. tests/CMakeLists.txt makes one
# ctest of every part it finds written so, and a busy machine runs them side
# by side. parts_checked (before the summary) fails a named part that has
# no block.
parts=() parts_seen=()
select_parts() { parts=("$@"); }
part() {
  parts_seen+=("$1")
  [[ ${#parts[@]} -eq 0 || " ${parts[*]} " == *" $1 "* ]]
}
parts_checked() {
  local p
  for p in "${parts[@]}"; do [[ " ${parts_seen[*]} " == *" $p "* ]] || check "a part named $p" "yes" "no"; done
}
check() {  # name, expected, actual
  if [[ "$2" == "$3" ]]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAIL $1: expected [$2] got [$3]"; fi
}
# word_book FILE HEADERS [D1]: sheet "数据" with the header row HEADERS ("词语,权重"
# or "权重,词语") over five rows of words and weights, D1 holding the formula
# D1 when given, and an empty sheet "Out". Needs openpyxl (/usr/bin/python3).
word_book() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, openpyxl
path, headers = sys.argv[1], sys.argv[2].split(",")
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
ws.append(headers)
for i, w in enumerate(["数据", "图表", "分析", "报告", "模型"]):
    row = {"词语": w, "权重": 10 - i}
    ws.append([row[h] for h in headers])
if len(sys.argv) > 3:
    ws["D1"] = sys.argv[3]
wb.create_sheet("Out")
wb.save(path)
PY
}
# start_own_display SIZE FILE: a virtual screen of its own (e.g. 1280x800)
# for this script, DISPLAY pointed at it and its process in $xvfb_pid; FILE
# receives the display number. Returns 1 when it did not start in 30 s. The
# screen keeps its keyboard map when its last client leaves (-noreset): the
# keys type_text binds stay bound.
start_own_display() {
  local size="$1" file="$2"
  rm -f "$file"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 600); do [[ -s "$file" ]] && break; sleep 0.05; done
  [[ -s "$file" ]] || return 1
  export DISPLAY=":$(head -1 "$file")"
}
# display_work: a fresh folder $work and an empty $xvfb_pid; on exit the
# screen start_own_display started is stopped and the folder removed.
display_work() {
  work="$(mktemp -d)"
  xvfb_pid=""
  trap '[[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"' EXIT
}
# Every wait below is for a condition, polled every 0.1 s; the bounds are
# generous (a loaded machine starts and saves slowly) and only end a run that
# went wrong.
# window TITLE: the id of the top-level window titled TITLE, once it is on
# the screen (60 s at most). Titles are matched in xwininfo's listing:
# xdotool's own search does not match Chinese titles.
window() {
  local id=""
  for _ in $(seq 600); do
    id="$(xwininfo -root -children | grep -F "\"$1\":" | awk '{print $1}' | head -1)"
    [[ -n "$id" ]] && xwininfo -id "$id" | grep -q IsViewable && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
gone() {  # waits until no window is titled $1 (60 s at most)
  for _ in $(seq 600); do
    xwininfo -root -children | grep -qF "\"$1\":" || return 0
    sleep 0.1
  done
  return 1
}
# handles PID SIGNAL: whether process PID has a handler of its own for SIGNAL
# (INT, TERM...) in place, as /proc shows it.
handles() {
  local num mask
  num="$(kill -l "$2")" || return 1
  mask="$(awk '/^SigCgt:/ { print $2 }' "/proc/$1/status" 2>/dev/null)"
  [[ -n "$mask" ]] && (( (16#$mask >> (num - 1)) & 1 ))
}
# until_handles PID SIGNAL: waits until process PID handles SIGNAL (or has
# ended; 60 s at most), so that a signal sent next reaches its handler.
until_handles() {
  for _ in $(seq 600); do
    handles "$1" "$2" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# ends PID: waits until process PID (a child of this shell) has ended, 60 s
# at most; returns 1 when it is still running.
ends() {
  for _ in $(seq 600); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}
# finish PID: waits for a background brivex to end (120 s at most: it saves
# the workbook after the last key) and leaves its exit code in $exit_code.
# Not to be called in $(...): a subshell cannot wait for its parent's child.
finish() {
  for _ in $(seq 1200); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill "$1" 2>/dev/null; then
    # Still running: a window left open. Ended, and then ended for certain.
    for _ in $(seq 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$1" 2>/dev/null
  fi
  wait "$1"
  exit_code=$?
}
# start_notice_bus LOG: a private session bus with a desktop notification
# server on it that appends every notice it is sent to LOG as one JSON line
# (tools/testdata/notify_recorder.py); DBUS_SESSION_BUS_ADDRESS is exported
# and the two processes are in $notice_bus_pids (the caller's to end).
# Returns 1 when dbus-daemon or python3-gi is missing or they do not start.
start_notice_bus() {
  local log="$1" here
  here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  notice_bus_pids=()
  command -v dbus-daemon >/dev/null && /usr/bin/python3 -c 'import gi' 2>/dev/null || return 1
  rm -f "$work/bus.address" "$work/bus.ready"
  dbus-daemon --session --nofork --nosyslog --print-address=1 > "$work/bus.address" 2>/dev/null &
  notice_bus_pids+=("$!")
  for _ in $(seq 1200); do [[ -s "$work/bus.address" ]] && break; sleep 0.05; done
  [[ -s "$work/bus.address" ]] || return 1
  DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus.address")"
  export DBUS_SESSION_BUS_ADDRESS
  /usr/bin/python3 "$here/../tools/testdata/notify_recorder.py" "$log" > "$work/bus.ready" 2>/dev/null &
  notice_bus_pids+=("$!")
  for _ in $(seq 1200); do grep -q ready "$work/bus.ready" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
# start_counting_peers [HOLD_FIFO]: in the current folder, the loopback
# peer that writes down every chat and file request (counting_peer.py, its
# log requests.log; HOLD_FIFO holds the "hold" prompts) and a TLS mail
# server that keeps what it is sent in smtp-out/ (user analyst@example.cn,
# password mail-secret-pw); BRIVEX_LLM_BASE_URL, BRIVEX_MAIL_SMTP_PORT and
# BRIVEX_NET_CA_FILE point at them, $peer_base is the chat peer's address
# and $peer_pids their processes (the caller's to end).
start_counting_peers() {
  "$py" "$test_lib_dir/counting_peer.py" port requests.log "$@" &
  peer_pids=($!)
  mkdir -p smtp-out
  make_test_ca ca
  "$py" "$test_lib_dir/../tools/testdata/smtp_peer.py" ca/srv.pem ca/srv.key smtp-out analyst@example.cn \
    mail-secret-pw > smtp-port &
  peer_pids+=($!)
  for _ in $(seq 600); do [[ -s port && -s smtp-port ]] && break; sleep 0.1; done
  peer_base="http://127.0.0.1:$(cat port)"
  export BRIVEX_LLM_BASE_URL="$peer_base/v1" BRIVEX_MAIL_SMTP_PORT="$(head -1 smtp-port)" \
    BRIVEX_NET_CA_FILE="$PWD/ca/ca.pem"
}
# make_test_ca DIR: a throw-away certificate authority in DIR (ca.pem,
# ca.key) and a server certificate for localhost signed by it (srv.pem,
# srv.key), for the TLS peers of the tests. Returns openssl's failure.
make_test_ca() {
  mkdir -p "$1"
  (cd "$1" && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 \
      -subj '/CN=Throw-away Test CA' 2>/dev/null &&
    openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj '/CN=localhost' 2>/dev/null &&
    printf 'subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n' > ext &&
    openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1 \
      -extfile ext 2>/dev/null) > /dev/null
}
# person_at_display: for the scripts where a person drives the windows with
# the keyboard: exits 77 (skipped) without Xvfb, xdotool, xwininfo or
# openpyxl; else a fresh $work (the current folder, settings inside it), a
# UTF-8 locale (xdotool types Chinese text only under one) and a virtual
# screen of its own (1920x1080). focus WINDOW and keys KEY... act as the
# person: each waits a moment after, as a person's pace does; type_text TEXT
# types a text.
person_at_display() {
  local tool
  for tool in Xvfb xdotool xwininfo; do command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }; done
  /usr/bin/python3 -c 'import openpyxl' 2>/dev/null || { echo "skipped: no openpyxl"; exit 77; }
  display_work
  export LC_ALL=C.UTF-8 XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" BRIVEX_NO_BROWSER=1
  cd "$work" || exit 1
  start_own_display 1920x1080 display.txt || { echo "skipped: Xvfb did not start"; exit 77; }
}
focus() { xdotool windowfocus --sync "$1" && sleep 0.3; }
keys() { xdotool key --delay 120 "$@" && sleep 0.3; }
# type_text TEXT: types TEXT into the window with the focus. A character the
# keyboard map lacks (Chinese) is first given a key of its own that stays
# bound (bind_keys.py): xdotool's own way, a key bound for the moment of the
# press, loses the character when the window reads its key late.
type_text() {
  /usr/bin/python3 "$test_lib_dir/bind_keys.py" "$1" && xdotool type --delay 40 "$1"
}
