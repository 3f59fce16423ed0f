#!/usr/bin/env bash
# A stranger's workbook against the tool functions, through `brivex calc`:
# picture bombs, a deep chat event, slow peers that never end, a download
# that plants yt-dlp's configuration or replaces an executable, children
# that look for what they were not given. Every other cell's result is saved,
# memory stays small and a stop ends the run quickly.
# Prints "N passed, N failed".
set -u
source "$(dirname "${BASH_SOURCE[0]}")/test_lib.sh"
here="$(dirname "$(realpath "${BASH_SOURCE[0]}")")"
cli_setup "$1" BRIVEX_LLM_API_KEY=llm-secret-key BRIVEX_MAIL_PASSWORD=mail-secret-pw \
  BRIVEX_LLM_MODEL=m
mkdir -p tools/runtime
export BRIVEX_EXECUTABLE="$work/tools/runtime/brivex"

# book FILE CELL=FORMULA-OR-VALUE ...: one sheet "S".
book() {
  "$py" - "$@" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "S"
for arg in sys.argv[2:]:
    cell, value = arg.split("=", 1)
    ws[cell] = "=" + value if value.startswith(("bt_", "1+")) else value
wb.save(sys.argv[1])
PY
}
# values FILE CELL...: the saved values, "|" between, "None" for empty.
values() {
  "$py" - "$@" <<'PY'
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)["S"]
print("|".join(str(ws[c].value) for c in sys.argv[2:]))
PY
}
pictures() {
  "$py" -c 'import sys, openpyxl; print(len(openpyxl.load_workbook(sys.argv[1])["S"]._images))' "$1"
}
now() { date +%s.%N; }
elapsed() { "$py" -c "import sys; print(round(float(sys.argv[2]) - float(sys.argv[1]), 2))" "$1" "$2"; }
# interrupt_once CONDITION COMMAND...: runs COMMAND, sends it Ctrl-C once the
# command CONDITION succeeds (checked for up to 60 s: a loaded machine can
# take seconds to get the work under way; $pid is the command's) and sets
# $running to whether it was still running then and $ended to whether it
# ended by itself afterwards (the peers here would hold it for ever; it is
# killed after 120 s). $took: the seconds from the signal to the end, for
# the record.
interrupt_once() {
  local condition=$1 start
  shift
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 600); do eval "$condition" && break; sleep 0.1; done
  start=$(now)
  kill -INT $pid 2>/dev/null && running=yes || running=no
  ended=no
  for _ in $(seq 1200); do kill -0 $pid 2>/dev/null || { ended=yes; break; }; sleep 0.1; done
  [[ $ended == yes ]] || kill -9 $pid 2>/dev/null
  wait $pid
  took=$(elapsed "$start" "$(now)")
}
within() { "$py" -c "import sys; print('yes' if float(sys.argv[1]) <= float(sys.argv[2]) else 'no')" "$1" "$2"; }

# The peer, and a fake espeak-ng that reports what it was given.
printf '%s\n' "--exec \"touch $work/PWNED\"" > evil.conf
printf '#!/bin/sh\necho new\n' > newtool
"$py" "$here/hostile_peer.py" port "conf=$work/evil.conf" "tool=$work/newtool" &
peer=$!
trap 'kill $peer 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 600); do [[ -s port ]] && break; sleep 0.1; done
base="http://127.0.0.1:$(cat port)"
cat > fake-espeak <<SH
#!/bin/sh
# What a child could reach: descriptors beyond 0-2, secrets in its environment.
for fd in /proc/\$\$/fd/*; do readlink "\$fd"; done > "$work/child-fds"
env > "$work/child-env"
cat > "$work/child-text"
while [ "\$1" != -w ] && [ \$# -gt 0 ]; do shift; done
if [ "\$1" = -w ]; then printf 'RIFF\0\0\0\0WAVEfmt ' > "\$2"; sleep "\${SPEECH_SLEEP:-0}"; fi
SH
chmod 755 fake-espeak
export BRIVEX_SPEECH_PROGRAM="$work/fake-espeak"

# 1. Picture bombs, an absurd picture size, and pictures at the sheet's last
# row 40 pixels high and at its last column 200 pixels wide (each reaching
# past the sheet one way only): refused with a reason, memory small, the good
# picture and the other cells saved.
book pics.xlsx "A1=bt_Image(\"$base/svg-bomb\",3)" "A2=bt_Image(\"$base/png-bomb\",3)" \
  "A3=bt_Image(\"$base/logo.png\",3)" "A4=bt_Image(\"$base/logo.png\",4,1E+12,1E+12)" "A5=1+1" \
  "A1048576=bt_Image(\"$base/logo.png\",4,40,10)" "XFD1=bt_Image(\"$base/logo.png\",4,10,200)"
start=$(now)
/usr/bin/time -v "$brivex" calc --trust pics.xlsx >out.txt 2>err.txt
rc=$?; took=$(elapsed "$start" "$(now)")
check "bombs: calc exit" "0" "$rc"
rss_kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' err.txt)
echo "bombs: maximum resident set ${rss_kb} kB, ${took} s"
check "bombs: memory under 200 MB" "yes" "$(within "$rss_kb" 204800)"
check "bombs: values" "#VALUE!|#VALUE!|None|#VALUE!|2|#VALUE!|#VALUE!" \
  "$(values pics.xlsx A1 A2 A3 A4 A5 A1048576 XFD1)"
check "bombs: one picture placed" "1" "$(pictures pics.xlsx)"
check "bombs: svg refused" "yes" "$(grep -q 'Unrecognized image file format' out.txt err.txt && echo yes || echo no)"
check "bombs: png refused by size" "yes" "$(grep -q 'picture too large: 30000x30000' out.txt err.txt && echo yes || echo no)"
check "bombs: size refused" "yes" "$(grep -q "reaches past the sheet" out.txt err.txt && echo yes || echo no)"

# 2. A deep chat event: an error for its cell, the run goes on and is saved.
book chat.xlsx "A1=bt_LLM(\"hi\")" "A2=1+1"
out="$(BRIVEX_LLM_BASE_URL="$base/v1" "$brivex" calc --trust chat.xlsx 2>&1)"; rc=$?
check "deep chat event: calc exit" "0" "$rc"
check "deep chat event: saved" "yes" "$(grep -q 'saved chat.xlsx' <<<"$out" && echo yes || echo no)"
check "deep chat event: other cell" "2" "$(values chat.xlsx A2)"
check "deep chat event: refused" "#VALUE!|yes" "$(values chat.xlsx A1)|$(grep -q 'A1: .*not JSON' <<<"$out" && echo yes || echo no)"

# 2b. A chat answer of 200,000 one-letter events while standard error is no
# terminal: the answer is shown once per read, not once per event (each
# showing is the whole answer so far: per event some 2 * 10^10 bytes would be
# copied), progress lines come at a bounded pace and size, and the work
# (processor time) and memory are about those of the same answer sent in one
# event. The answer is longer than a cell holds: the cell says so, the other
# is calculated.
book flood.xlsx "A1=bt_LLM(\"hi\")" "A2=1+1"
for how in whole tiny; do
  BRIVEX_LLM_BASE_URL="$base/$how/200000/v1" /usr/bin/time -f "%U %S %M" -o usage.txt "$brivex" calc --trust \
    flood.xlsx >out.txt 2>err.txt
  rc=$?
  read -r user sys rss < usage.txt
  cpu=$("$py" -c "print(round($user + $sys, 2))")
  bytes=$(stat -c %s err.txt)
  echo "chat answer in $how events: ${cpu} s of processor time, maximum resident set ${rss} kB, ${bytes} bytes of progress"
  check "chat answer in $how events: calc exit, cells, reason" "0|#VALUE!|2|yes" \
    "$rc|$(values flood.xlsx A1 A2)|$(grep -q 'S!A1: #VALUE! the text has 200000 characters, more than a cell holds' out.txt && echo yes || echo no)"
  eval "${how}_cpu=$cpu ${how}_rss=$rss ${how}_bytes=$bytes"
done
check "200,000 events: progress under 64 kB" "yes" "$(within "$tiny_bytes" 65536)"
check "200,000 events: work as one event's (within 4 times and 3 s)" "yes" \
  "$(within "$tiny_cpu" "$("$py" -c "print(4 * $whole_cpu + 3)")")"
check "200,000 events: memory as one event's (within 50 MB)" "yes" "$(within "$tiny_rss" $((whole_rss + 51200)))"

# 2b'. A chat answer that clears the screen and retitles the terminal: its
# progress lines show the control characters escaped, the cell keeps them
# (saved as the _xHHHH_ escapes XML needs, which openpyxl leaves as they are).
book esc.xlsx "A1=bt_LLM(\"hi\")"
BRIVEX_LLM_BASE_URL="$base/escapes/v1" "$brivex" calc --trust esc.xlsx >out.txt 2>err.txt
check "escaping answer: calc exit" "0" "$?"
check "escaping answer: progress escaped" "yes:0" \
  "$(grep -q -F 'S!A1: \x1b[2J\x1b[H答案\x1b]0;pwned\x07\r完' err.txt && echo yes || echo no):$(grep -c $'[\x1b\x07\r]' err.txt)"
check "escaping answer: the cell keeps them" "yes" \
  "$("$py" -c 'import openpyxl; v = openpyxl.load_workbook("esc.xlsx", data_only=True)["S"]["A1"].value; print("yes" if v == "_x001B_[2J_x001B_[H答案_x001B_]0;pwned_x0007_\r完" else repr(v))')"

# 2c. A download announced with two different lengths is refused (either
# could frame the answer), nothing is written, the other cell is saved.
book lengths.xlsx "A1=bt_Download(\"$base/two-lengths\",\"$work/two.txt\")" "A2=1+1"
out="$("$brivex" calc --trust lengths.xlsx 2>&1)"; rc=$?
check "two lengths: calc exit, values" "0|#VALUE!|2" "$rc|$(values lengths.xlsx A1 A2)"
check "two lengths: the reason" "1" \
  "$(grep -c 'A1: .*the answer states two different lengths (Content-Length 6 and 60)' <<<"$out")"
check "two lengths: nothing written" "no" "$([[ -e two.txt ]] && echo yes || echo no)"

# 2d. An SMTP server that answers DATA with 354 and closes: the run is not
# ended by the broken pipe (SIGPIPE), the mail's cell says 邮件发送出错 and
# the log why, the other cell is saved.
if "$py" -c 'import ssl' 2>/dev/null && command -v openssl >/dev/null; then
  mkdir -p smtp-out
  make_test_ca ca
  "$py" "$here/../tools/testdata/smtp_peer.py" ca/srv.pem ca/srv.key smtp-out analyst@example.cn mail-secret-pw \
    --close-after-354 > smtp-port &
  smtp=$!
  for _ in $(seq 600); do [[ -s smtp-port ]] && break; sleep 0.1; done
  # A message far larger than the socket's buffers, so writes meet the close.
  head -c 8000000 /dev/urandom > big.bin
  book mail.xlsx "A1=bt_Mail(\"s\",\"b\",C1:C1,D1:D1)" "A2=1+1" "C1=to@example.cn" "D1=$work/big.bin"
  BRIVEX_MAIL_SENDER=analyst@example.cn BRIVEX_MAIL_SMTP_SERVER=localhost \
    BRIVEX_MAIL_SMTP_PORT="$(head -1 smtp-port)" BRIVEX_NET_CA_FILE="$work/ca/ca.pem" \
    "$brivex" calc --trust mail.xlsx >out.txt 2>err.txt
  rc=$?
  kill $smtp 2>/dev/null
  check "mail to a peer that closes after 354: exit, no signal" "0" "$rc"
  check "mail to a peer that closes after 354: cells" "邮件发送出错|2" "$(values mail.xlsx A1 A2)"
  check "mail to a peer that closes after 354: the cause logged" "yes" \
    "$(grep -q -E '邮件无法发送: .*(Broken pipe|reset|closed|EOF|eof)' "$XDG_DATA_HOME/brivexpy/brivex.log" && echo yes || echo no)"
else
  echo "skipped: python3's ssl or openssl missing"
fi

# 3. A download that plants yt-dlp's configuration in the tools folder, and
# one that replaces an executable; an empty path.
printf '#!/bin/sh\necho old\n' > tools/mytool && chmod 755 tools/mytool
book plant.xlsx "A1=bt_Download(\"$base/file/conf\",\"$work/tools/yt-dlp.conf\")" \
  "A2=bt_Download(\"$base/file/tool\",\"$work/tools/mytool\")" "A3=bt_Download(\"$base/text\",\"\")"
"$brivex" calc --trust plant.xlsx >/dev/null 2>&1
check "downloads: values" "下载完毕|下载完毕|#VALUE!" "$(values plant.xlsx A1 A2 A3)"
check "replaced executable: new content, default mode" "$(cat newtool)|644" "$(cat tools/mytool)|$(stat -c %a tools/mytool)"
if command -v yt-dlp >/dev/null && command -v ffmpeg >/dev/null; then
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -pix_fmt yuv420p clip.mp4 </dev/null
  kill $peer; wait $peer 2>/dev/null; rm -f port
  "$py" "$here/hostile_peer.py" port "conf=$work/evil.conf" "tool=$work/newtool" "clip.mp4=$work/clip.mp4" &
  peer=$!
  for _ in $(seq 600); do [[ -s port ]] && break; sleep 0.1; done
  base="http://127.0.0.1:$(cat port)"
  # The fixture is real: yt-dlp run in the tools folder obeys the planted file.
  (cd tools && yt-dlp -q -o probe.mp4 "$base/file/clip.mp4" >/dev/null 2>&1)
  check "planted configuration works on a plain yt-dlp" "yes" "$([[ -e PWNED ]] && echo yes || echo no)"
  rm -f PWNED tools/probe.mp4
  book video.xlsx "A1=bt_Video(\"$base/file/clip.mp4\",\"video\",\"\")"
  "$brivex" calc --trust video.xlsx >/dev/null 2>&1
  check "video: downloaded into the tools folder" "已下载|yes" \
    "$(values video.xlsx A1)|$(ls tools | grep -q 'clip' && echo yes || echo no)"
  check "video: planted configuration ignored" "no" "$([[ -e PWNED ]] && echo yes || echo no)"
else
  echo "skipped: yt-dlp or ffmpeg not installed"
fi

# 4. Eight slow downloads, three stalled pictures, speech and a quick
# download in one run stopped by --seconds: the quick work finishes while the
# slow transfers run, the stop ends everything (the stalled peers would hold
# it for ever: the run ends by itself, before the 300 s it is given), all is
# saved.
cells=()
for i in 1 2 3 4 5 6 7 8; do cells+=("A$i=bt_Download(\"$base/stall\",\"$work/slow$i.bin\")"); done
for i in 1 2 3; do cells+=("B$i=bt_Image(\"$base/stall\",1)"); done
cells+=("C1=bt_tts(\"你好\",TRUE)" "C2=bt_Download(\"$base/text\",\"$work/quick.txt\")" "C3=1+1")
book slow.xlsx "${cells[@]}"
start=$(now)
BRIVEX_NET_MAX_STREAMS=12 timeout 300 "$brivex" calc --trust slow.xlsx --seconds 5 >/dev/null 2>&1
rc=$?
took=$(elapsed "$start" "$(now)")
echo "--seconds 5 with stalled peers: ${took} s"
check "--seconds 5: ended by itself after the stop" "0" "$rc"
check "--seconds 5: quick cells finished" "阅读完毕|下载完毕|2" "$(values slow.xlsx C1 C2 C3)"
check "--seconds 5: no slow file left" "0" "$(ls slow*.bin 2>/dev/null | wc -l)"
# The children got standard descriptors only and no secrets, though sockets
# were open in the host.
check "child: no socket or log inherited" "0" "$(grep -c -E 'socket:|\.log' child-fds)"
# (the shell's own: its script and the redirection it writes through)
check "child: nothing but its pipes" "0" "$(grep -c -v -E '^pipe:|^/dev/null$|/fake-espeak$|/child-fds$' child-fds)"
check "child: no secret variables" "0" "$(grep -c -E 'secret' child-env)"
check "child: other settings kept" "1" "$(grep -c '^BRIVEX_LLM_MODEL=m$' child-env)"
check "speech: text on standard input" "你好" "$(cat child-text)"

# 5. Ctrl-C while the speech records (for 10 minutes) and pictures stall:
# the process ends by itself after the stop (the first Ctrl-C stops a second
# later), and the older recording stays.
printf old > output.wav
book stop.xlsx "A1=bt_tts(\"很长的一段话\",TRUE)" "A2=bt_Image(\"$base/stall\",1)" \
  "A3=bt_Image(\"$base/stall\",1)" "A4=bt_Download(\"$base/stall\",\"$work/slow.bin\")" "A5=1+1"
rm -f child-text
# (the Ctrl-C once the speech program took its text and records)
SPEECH_SLEEP=600 interrupt_once '[[ -s child-text ]] && pgrep -f "$work/fake-espeak" >/dev/null' \
  "$brivex" calc --trust stop.xlsx
echo "Ctrl-C with a recording and stalled peers: ended ${took} s after the signal"
check "Ctrl-C: running until the signal, ended by itself after it" "yes|yes" "$running|$ended"
check "Ctrl-C: older recording kept" "old" "$(cat output.wav)"
check "Ctrl-C: other cell saved" "2" "$(values stop.xlsx A5)"
for _ in $(seq 600); do pgrep -f "$work/fake-espeak" >/dev/null || break; sleep 0.1; done
check "Ctrl-C: speech program gone" "0" "$(pgrep -f "$work/fake-espeak" | wc -l)"

# 6. brivex update against a peer that never finishes: Ctrl-C ends it (the
# signal sent once the program handles it).
interrupt_once 'handles $pid INT' "$brivex" update --api-url "$base/stall-small" --project a/b
echo "update: ended ${took} s after Ctrl-C"
check "update: running until Ctrl-C, ended by itself after it" "yes|yes" "$running|$ended"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
