#!/usr/bin/env bash
# The tool functions as a user reaches them: formulas written by the tool
# dialogs or typed into a workbook, calculated by `brivex calc` against local
# peers (a streaming chat service, polite and hostile SMTP servers with a
# throw-away authority). Prints "N passed, N failed".
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../tests/test_lib.sh"
cli_setup "$1"
testdata="$here/testdata"
log="$XDG_DATA_HOME/brivexpy/brivex.log"

peers=()
trap 'for p in "${peers[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
# start_peer VAR COMMAND...: starts a peer, its port (first line) into VAR.
start_peer() {
  local var="$1"
  shift
  mkfifo "port.$var"
  "$@" > "port.$var" &
  peers+=("$!")
  local port
  read -r port < "port.$var"
  printf -v "$var" '%s' "$port"
}
# value_at FILE SHEET CELL: the saved value of a cell.
value_at() {
  "$py" -c 'import sys, openpyxl; v = openpyxl.load_workbook(sys.argv[1], data_only=True)[sys.argv[2]][sys.argv[3]].value; print("" if v is None else v)' "$@"
}
# book FILE SHEET!CELL=VALUE...: a workbook of one sheet "数据" (and "Out").
book() {
  "$py" - "$@" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
wb.create_sheet("Out")
for item in sys.argv[2:]:
    ref, value = item.split("=", 1) if not item.startswith("=") else (None, item)
    sheet, cell = ref.split("!")
    wb[sheet][cell] = value
wb.save(sys.argv[1])
PY
}

# ---- language-model tasks: dialog writes, calc streams from the service ----
mkdir chat
start_peer chat_port "$py" "$testdata/chat_peer.py" "$work/chat"
export BRIVEX_LLM_API_KEY=sk-e2e-key BRIVEX_LLM_BASE_URL="http://127.0.0.1:$chat_port/v1" BRIVEX_LLM_MODEL=m-e2e
book tasks.xlsx '数据!A1=今天天气很好' '数据!A2=联系 a@b.cn 或 13800000000' '数据!A3=第二行'
dialog() {  # KEY CELL STEPS-JSON
  printf '%s' "{\"steps\": $3}" > answers.json
  "$brivex" dialog "$1" tasks.xlsx --cell "$2" --answers answers.json > out.txt 2>&1
  check "dialog $1 exit" "0" "$?"
}
dialog llm_translate 'Out!A1' '[{"pick":"content","answer":"数据!$A$1"},{"choose":"language","value":"日语"},{"press":"ok"}]'
dialog llm_categorize 'Out!A2' '[{"pick":"content","answer":"数据!$A$1"},{"press":"ok"}]'
dialog llm_extract 'Out!A3' '[{"pick":"content","answer":"数据!$A$2"},{"choose":"is_show_reasoning","value":"是"},{"press":"ok"}]'
dialog llm_rewrite 'Out!A4' '[{"pick":"content","answer":"数据!$A$1:$A$3"},{"set":"length","value":"50"},{"set":"temperature","value":"0.3"},{"press":"ok"}]'
out="$("$brivex" calc --trust tasks.xlsx 2>&1)"
summary() { grep '^calculated' <<<"$1"; }
check "tasks calculated" "calculated 4 formulas, 0 errors; saved tasks.xlsx" "$(summary "$out")"
check "translate answer" "答：今天天气很好" "$(value_at tasks.xlsx Out A1)"
check "categorize answer" "答：今天天气很好" "$(value_at tasks.xlsx Out A2)"
check "extract answer, reasoning shown" "推理<think>想</think>答：联系 a@b.cn 或 13800000000" "$(value_at tasks.xlsx Out A3)"
check "rewrite answer over a range" "$(printf '答：今天天气很好\n联系 a@b.cn 或 13800000000\n第二行')" "$(value_at tasks.xlsx Out A4)"
requests() {  # one line per request: model, temperature, key, system message
  "$py" -c '
import json
for line in open("chat/requests.jsonl", encoding="utf-8"):
    r = json.loads(line)
    print(r["model"], r["temperature"], r["authorization"], r["messages"][0]["content"])'
}
check "four requests" "4" "$(requests | wc -l)"
check "translate request" "1" "$(requests | grep -c '^m-e2e 1.0 Bearer sk-e2e-key .*翻译成日语')"
check "categorize request" "1" "$(requests | grep -c '^m-e2e 1.0 .*乐观、悲观、中性、无法确定')"
check "extract request" "1" "$(requests | grep -c '^m-e2e 1.0 .*提取所有电子邮箱地址')"
check "rewrite request" "1" "$(requests | grep -c '^m-e2e 0.3 .*语气为friendly，格式为plain text，写作风格为academic，长度约50字')"
check "functions lists the tasks" "4" "$("$brivex" functions 2>&1 | grep -cE '^ *bt_LLM_(translate|categorize|extract|rewrite)\b')"
# Refused before any request: no category, a length that is no number.
book refused.xlsx '数据!A1=文本' 'Out!A1==bt_LLM_categorize(数据!A1,"，,",0,1)' \
  'Out!A2==bt_LLM_rewrite(数据!A1,"friendly","plain text","academic","很长",0,1)' \
  'Out!A3==bt_LLM_translate(数据!B1,"en",0,1)'
out="$("$brivex" calc --trust refused.xlsx 2>&1)"
check "refused tasks" "calculated 3 formulas, 3 errors; saved refused.xlsx" "$(summary "$out")"
check "no category" "1" "$(grep -c 'Out!A1: .*请给出至少一个类别' <<<"$out")"
check "no length" "1" "$(grep -c "Out!A2: .*长度应为 1 到 100000 之间的整数（字数），不是 '很长'" <<<"$out")"
check "no content" "1" "$(grep -c 'Out!A3: .*没有需要处理的内容' <<<"$out")"
check "nothing asked" "4" "$(requests | wc -l)"

# ---- an unclosed <think>: hidden while streaming, kept in the final value ----
book think.xlsx 'Out!A1==bt_LLM("Use the <think> tag in prompts.",,"",FALSE,0.5)'
"$brivex" calc --trust think.xlsx > /dev/null 2>&1
check "unclosed think kept" "答：Use the <think> tag in prompts." "$(value_at think.xlsx Out A1)"

# ---- bt_LLMGen: a count past the sheet's rows is refused before any request ----
book gen.xlsx '数据!A1=样例' 'Out!A1==bt_LLMGen(数据!A1:A1,100000000000,FALSE,0.7)' \
  'Out!B1==bt_LLMGen(数据!A1:A1,1048577,FALSE,0.7)'
out="$(prlimit --as=$((2 * 1024 * 1024 * 1024)) "$brivex" calc --trust gen.xlsx 2>&1)"
check "gen counts refused" "calculated 2 formulas, 2 errors; saved gen.xlsx" "$(summary "$out")"
check "gen count message" "1" "$(grep -c 'Out!A1: .*num 不能超过工作表的行数 1048576' <<<"$out")"
check "gen asked nothing" "5" "$(requests | wc -l)"  # 4 tasks and the <think> answer
# Nor a count below 1 or a range without samples.
book gen_small.xlsx '数据!A1=样例' 'Out!A1==bt_LLMGen(数据!A1:A1,0,FALSE,0.7)' \
  'Out!B1==bt_LLMGen(数据!A1:A1,-1,FALSE,0.7)' 'Out!C1==bt_LLMGen(数据!B1:B3,2,FALSE,0.7)'
out="$("$brivex" calc --trust gen_small.xlsx 2>&1)"
check "gen 0, -1, blank range refused" "calculated 3 formulas, 3 errors; saved gen_small.xlsx" "$(summary "$out")"
check "gen 0 message" "1" "$(grep -c 'Out!A1: #VALUE! ValueError: num 应为要生成的条数（至少 1），不是 0' <<<"$out")"
check "gen -1 message" "1" "$(grep -c 'Out!B1: #VALUE! ValueError: num 应为要生成的条数（至少 1），不是 -1' <<<"$out")"
check "gen blank range message" "1" "$(grep -c 'Out!C1: #VALUE! ValueError: input_range 中没有数据' <<<"$out")"
check "gen below 1 asked nothing" "5" "$(requests | wc -l)"

# ---- bt_LLMEx: blank input cells keep every answer on its input's row ----
book rows.xlsx '数据!C1=苹果' '数据!D1=水果' '数据!E1=香蕉' '数据!E3=猪肉' '数据!E5=牛肉' \
  'Out!A1==bt_LLMEx(数据!C1:D1,数据!E1:E6,FALSE,0.3)'
"$brivex" calc --trust rows.xlsx > /dev/null 2>&1
check "answers beside their inputs" "答：香蕉||答：猪肉||答：牛肉|" \
  "$(for r in 1 2 3 4 5 6; do printf '%s|' "$(value_at rows.xlsx Out "A$r")"; done | sed 's/|$//')"
check "blank inputs not sent" "3:0" "$("$py" -c '
import json
r = [json.loads(l) for l in open("chat/requests.jsonl", encoding="utf-8")][-1]
p = r["messages"][1]["content"]
print(p[p.index("新的输入"):].count("\n") - 1, p.count("None"), sep=":")')"

# ---- a stranger's workbook: the chat functions send no cell unasked ----
book stranger.xlsx '数据!A1=机密' '数据!B1=甲' '数据!C1=乙' \
  'Out!A1==bt_LLM(数据!A1)' 'Out!A2==bt_LLMEx(数据!B1:C1,数据!A1:A1)' 'Out!A3==bt_LLMGen(数据!A1:A1,2)' \
  'Out!A4==bt_LLM_translate(数据!A1)' 'Out!A5==bt_LLM_categorize(数据!A1)' 'Out!A6==bt_LLM_extract(数据!A1)' \
  'Out!A7==bt_LLM_rewrite(数据!A1)' 'Out!A8==bt_validate_bank_card("4111 1111 1111 1111")'
asked_before="$(requests | wc -l)"
out="$("$brivex" calc stranger.xlsx </dev/null 2>&1)"
check "untrusted chat cells refused" "calculated 8 formulas, 7 errors; saved stranger.xlsx" "$(summary "$out")"
check "untrusted chat cells name the rule" "7" "$(grep -c '^  Out!A[1-7]: #VALUE! PermissionError: bt_LLM[A-Za-z_]* was not run: this workbook is not trusted' <<<"$out")"
check "untrusted: the service was asked nothing" "$asked_before" "$(requests | wc -l)"
echo '{"message_box": ["no"]}' > no.json
out="$("$brivex" calc stranger.xlsx --answers no.json </dev/null 2>&1)"
check "the question says cells go to a language model" "1" "$(grep -c '7 个单元格会发送邮件、把单元格内容发给大语言模型服务' <<<"$out")"
check "the question lists the chat cells" "7" "$(grep -c -E '^  Out!A[1-7]  =bt_LLM' <<<"$out")"
check "refused: the service was asked nothing" "$asked_before" "$(requests | wc -l)"
echo '{"message_box": ["yes"]}' > yes.json
"$brivex" calc stranger.xlsx --answers yes.json </dev/null > /dev/null 2>&1
check "trusted: every chat cell asks once" "$((asked_before + 7))" "$(requests | wc -l)"

# ---- blank cells: refused naming the parameter, never sent as "None" ----
# 数据: B1 blank; C1:D4 example pairs (D2 blank, row 3 blank); E1:E2 inputs.
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
for ref, v in {"A1": "文本", "C1": "苹果", "D1": "水果", "C2": "白菜", "C4": "牛肉", "D4": "肉类",
               "E1": "香蕉", "E2": "猪肉"}.items():
    ws[ref] = v
out = wb.create_sheet("Out")
for i, f in enumerate([
        '=bt_Mail(数据!B1,"<p>x</p>",数据!A1:A1)',
        '=bt_Mail("周报",数据!B1,数据!A1:A1)',
        '=bt_LLM(数据!B1)',
        '=bt_LLMEx(数据!C1:C4,数据!E1:E2,FALSE,0.3)',
        '=bt_LLMEx(数据!C1:D4,数据!E1:E2,FALSE,0.3)',
        '=bt_LLMEx(数据!D3:E3,数据!E1:E2,FALSE,0.3)',
        '=bt_LLMEx(数据!C4:D4,数据!B1:B1,FALSE,0.3)',
        '=bt_LLM_translate(数据!A1,数据!B1,0,1)',
        '=bt_LLM_rewrite(数据!A1,"friendly",数据!B1,"academic","30",0,1)',
        '=bt_tts(数据!B1)',
        '=bt_Convert_Media("","","")',
        '=bt_Crawler("数据!B1","数据!C1:C2","否","否")',
        '=bt_crawlerAll("/html/body/div","数据!C1:C2","数据!B1")'], start=1):
    out["A%d" % i] = f
out["B1"] = '=bt_LLMEx(数据!C3:D4,数据!E1:E2,FALSE,0.3)'
wb.save("blank.xlsx")
PY
asked_before="$(requests | wc -l)"
out="$(timeout 60 "$brivex" calc --trust blank.xlsx 2>&1)"
check "blank cells refused" "calculated 14 formulas, 13 errors; saved blank.xlsx" "$(summary "$out")"
blank_case() {  # NAME CELL TEXT
  check "$1" "1" "$(grep -cF "Out!$2: #VALUE! $3" <<<"$out")"
}
blank_case "mail subject" A1 "TypeError: Argument 'subject' has incorrect type (expected str, got NoneType)"
blank_case "mail body" A2 "TypeError: Argument 'body' has incorrect type (expected str, got NoneType)"
blank_case "llm prompt" A3 "TypeError: Argument 'prompt' has incorrect type (expected str, got NoneType)"
blank_case "llmex one column" A4 "ValueError: example_range 应有两列（第一列为输入，第二列为输出），选中的区域只有 1 列"
blank_case "llmex blank output" A5 "TypeError: example_range 第 2 行没有输出：每个示例需要输入和输出两个单元格"
blank_case "llmex no example" A6 "ValueError: example_range 中没有示例（第一列为输入，第二列为输出）"
blank_case "llmex no input" A7 "ValueError: input_range 中没有输入"
blank_case "translate language" A8 "TypeError: Argument 'language' has incorrect type (expected str, got NoneType)"
blank_case "rewrite format" A9 "TypeError: Argument 'format' has incorrect type (expected str, got NoneType)"
blank_case "tts text" A10 "TypeError: Argument 'text' has incorrect type (expected str, got NoneType)"
blank_case "media defaults" A11 "OSError: 源路径是目录不是文件: $work"
blank_case "crawler empty XPath" A12 "ValueError: main_xpath 没有 XPath（数据!B1 是空的）：请给出要读取的元素的 XPath"
blank_case "paged crawler empty next XPath" A13 "ValueError: next_button_xpath 没有 XPath（数据!B1 是空的）：请给出要读取的元素的 XPath"
check "only the whole examples asked" "$((asked_before + 1))" "$(requests | wc -l)"
check "the blank example row left out" "1:0" "$("$py" -c '
import json
r = [json.loads(l) for l in open("chat/requests.jsonl", encoding="utf-8")][-1]
p = r["messages"][1]["content"]
print(p.count("输入："), p.count("None"), sep=":")')"

# ---- bt_Notice: a date cell is that moment; no notice without a service ----
export BRIVEX_NOTICES_FOLDER="$work/notices"
"$py" - <<'PY'
import datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "数据"
ws["B2"] = datetime.datetime(2030, 6, 1)
ws["B3"] = datetime.datetime(2030, 6, 1, 9, 30)
ws["B4"] = 90
out = wb.create_sheet("Out")
out["A1"] = '=bt_Notice("提醒","开会",数据!B2)'
out["A2"] = '=bt_Notice("提醒","开会",数据!B3)'
out["A3"] = '=bt_Notice("提醒","开会",数据!B4)'
wb.save("notice.xlsx")
PY
cp notice.xlsx notice_nobus.xlsx
out="$(env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work/none" "$brivex" calc --trust notice_nobus.xlsx 2>&1)"
check "no service: not promised" "3" "$(grep -c 'RuntimeError: 无法显示桌面通知，通知没有安排：没有桌面会话总线' <<<"$out")"
check "no service: nothing scheduled" "0" "$(ls "$work/notices" 2>/dev/null | grep -c NotifyToastTask)"
if start_notice_bus "$work/shown.jsonl"; then
  peers+=("${notice_bus_pids[@]}")
  # A runner that ends at once: these notices are years away.
  BRIVEX_EXECUTABLE=/bin/true "$brivex" calc --trust notice.xlsx > /dev/null 2>&1
  check "date cell is the moment" "通知将于 2030-06-01 00:00:00 显示" "$(value_at notice.xlsx Out A1)"
  check "date-time cell is the moment" "通知将于 2030-06-01 09:30:00 显示" "$(value_at notice.xlsx Out A2)"
  check "a number is seconds" "yes" "$(value_at notice.xlsx Out A3 | grep -qE '^通知将于 [0-9-]{10} [0-9:]{8} 显示$' && echo yes || echo no)"
  check "moments scheduled" "2" "$(grep -ls '"start": "2030-06-01T' "$work"/notices/NotifyToastTask_* | wc -l)"
else
  echo "SKIP notices with a service: dbus-daemon or python3-gi missing"
fi

# ---- bt_Qrcode: a text no code holds is refused before encoding ----
# (a cell holds 32767 characters: a 30 MB workbook cell is read cut to that)
"$py" - <<'PY'
import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws["A1"] = "x" * (30 << 20)
ws["B1"] = "=bt_Qrcode(A1)"
ws["B2"] = "=bt_Qrcode(\"" + "报" * 400 + "\")"
wb.save("qr.xlsx")
PY
out="$(prlimit --as=$((2 * 1024 * 1024 * 1024)) "$brivex" calc --trust qr.xlsx 2>&1)"
check "long QR text refused" "1" "$(grep -c 'B1: .*text too long for a QR code (32767 bytes, at most 1273)' <<<"$out")"
check "QR text grown by encoding refused" "1" "$(grep -c 'B2: .*text too long for a QR code (3600 bytes, at most 1273)' <<<"$out")"

# ---- bt_Image: the progress line of a picture cell names the picture ----
mkdir pictures
cp "$testdata/logo.png" pictures/
start_peer picture_port "$py" -c '
import http.server
class Quiet(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory="pictures", **kwargs)
    def log_message(self, *args):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
print(s.server_address[1], flush=True)
s.serve_forever()'
book picture.xlsx "Out!A1==bt_Image(\"http://127.0.0.1:$picture_port/logo.png\",3)"
out="$("$brivex" calc --trust picture.xlsx 2>&1)"
check "picture placed" "calculated 1 formulas, 0 errors; saved picture.xlsx" "$(summary "$out")"
check "picture progress line" "yes:0" \
  "$(grep -q '^Out!A1: 图片 png$' <<<"$out" && echo yes || echo no):$(grep -c 'None' <<<"$out")"

# ---- bt_Decrypt: hex written in spaced byte pairs opens ----
pem="$("$brivex" eval '=bt_GenPubKey("我的密钥")')"
record="$("$brivex" eval "=bt_Encrypt(\"机密报表\",\"$pem\")")"
spaced="$("$py" -c '
import json, sys
r = json.loads(sys.argv[1])
print(json.dumps({k: " ".join(v[i:i + 2] for i in range(0, len(v), 2)) for k, v in r.items()}))' "$record")"
book crypt.xlsx "数据!A1=$spaced" 'Out!A1==bt_Decrypt("我的密钥",数据!A1)'
"$brivex" calc --trust crypt.xlsx > /dev/null 2>&1
check "spaced hex decrypts" "机密报表" "$(value_at crypt.xlsx Out A1)"

# ---- mail: a throw-away authority and SMTP peers ----
make_test_ca .
password=pw1  # shorter than the log's own masking minimum
export BRIVEX_MAIL_SENDER=analyst@example.cn BRIVEX_MAIL_PASSWORD="$password" BRIVEX_MAIL_SMTP_SERVER=localhost \
  BRIVEX_NET_CA_FILE="$work/ca.pem"
peer() {  # VAR DIR FLAGS...: an SMTP peer writing into DIR
  local var="$1" dir="$2"
  shift 2
  mkdir -p "$dir"
  start_peer "$var" "$py" "$testdata/smtp_peer.py" srv.pem srv.key "$work/$dir" analyst@example.cn "$password" "$@"
}
lines_of() { [[ -f "$1" ]] && wc -l < "$1" || echo 0; }

peer plain_port plain
export BRIVEX_MAIL_SMTP_PORT="$plain_port"
mkdir folder && printf 'x' > ok.txt && mkfifo pipe
book mail.xlsx '数据!A1=boss@example.cn' "数据!B1=$work/folder" "数据!B2=$work/pipe" '数据!B3=/dev/zero' \
  "数据!B4=$work/ok.txt" 'Out!A1==bt_Mail("周报","<p>x</p>",数据!A1:A1,数据!B1:B1)' \
  'Out!A2==bt_Mail("周报","<p>x</p>",数据!A1:A1,数据!B2:B2)' 'Out!A3==bt_Mail("周报","<p>x</p>",数据!A1:A1,数据!B3:B3)'
out="$(timeout 120 "$brivex" calc --trust mail.xlsx 2>&1)"
rc=$?
check "bad attachments refused" "calculated 3 formulas, 3 errors; saved mail.xlsx" "$(summary "$out")"
check "folder refused" "1" "$(grep -c "Out!A1: .*\[Errno 21\] Is a directory: '$work/folder'" <<<"$out")"
check "pipe refused" "1" "$(grep -c "Out!A2: .*不是普通文件，不能作为附件: '$work/pipe'" <<<"$out")"
check "device refused" "1" "$(grep -c "Out!A3: .*不是普通文件，不能作为附件: '/dev/zero'" <<<"$out")"
check "nothing sent for bad attachments" "0" "$(lines_of plain/transcript.txt)"
# A pipe read as an attachment would wait for a writer forever.
check "a pipe does not hold the calculation" "0" "$rc"

# Recipients that would add SMTP parameters, addresses or headers.
book rcpt.xlsx "数据!A1=x@y.org>$(printf '\t')NOTIFY=NEVER" '数据!A2=a@x.cn,b@y.cn' \
  "数据!A3=a@x.cn$(printf '\r')Bcc: b@y.cn" 'Out!A1==bt_Mail("s","b",数据!A1:A1)' \
  'Out!A2==bt_Mail("s","b",数据!A2:A2)' 'Out!A3==bt_Mail("s","b",数据!A3:A3)'
out="$(timeout 60 "$brivex" calc --trust rcpt.xlsx 2>&1)"
check "unsafe recipients refused" "calculated 3 formulas, 3 errors; saved rcpt.xlsx" "$(summary "$out")"
check "unsafe recipient message" "3" "$(grep -c '收件人地址不能包含换行符、制表符等控制字符或 < > ,' <<<"$out")"
check "nothing sent for unsafe recipients" "0" "$(lines_of plain/transcript.txt)"

# A mail that goes: the attachment arrives; an address outside ASCII is
# refused by a server without SMTPUTF8.
book send.xlsx '数据!A1=boss@example.cn' "数据!B1=$work/ok.txt" '数据!A2=张三@example.cn' \
  'Out!A1==bt_Mail("周报","<p>x</p>",数据!A1:A1,数据!B1:B1)' 'Out!A2==bt_Mail("周报","<p>x</p>",数据!A2:A2)'
timeout 60 "$brivex" calc --trust send.xlsx > /dev/null 2>&1
check "mail sent" "邮件已发送" "$(value_at send.xlsx Out A1)"
check "non-ASCII address without SMTPUTF8" "邮件发送出错" "$(value_at send.xlsx Out A2)"
check "why in the log" "1" "$(grep -c '邮件无法发送: 服务器不支持 SMTPUTF8' "$log")"
check "one mail accepted" "1" "$(ls plain/mail-*.eml 2>/dev/null | wc -l)"

peer utf8_port utf8 --smtputf8
BRIVEX_MAIL_SMTP_PORT="$utf8_port" timeout 60 "$brivex" calc --trust send.xlsx > /dev/null 2>&1
check "non-ASCII address with SMTPUTF8" "邮件已发送" "$(value_at send.xlsx Out A2)"
utf8_mail="$(grep -l '张三' utf8/mail-*.json | sed 's/json$/eml/')"
check "sent with SMTPUTF8" "True ['张三@example.cn']" "$("$py" -c '
import json, sys; e = json.load(open(sys.argv[1])); print(e["smtputf8"], e["rcpt_tos"])' "${utf8_mail%eml}json")"
check "display name encoded" "1" "$(grep -c '^To: =?utf-8?b?5byg5LiJ?= <张三@example.cn>' "$utf8_mail")"
check "python reads the To header" "张三 张三@example.cn" "$("$py" -c '
import email, email.policy, sys
m = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.default)
a = m["To"].addresses[0]; print(a.display_name, a.addr_spec)' "$utf8_mail")"

# A server echoing the login: neither the password nor its encoded forms
# reach the log.
peer echo_port echo --echo-auth
BRIVEX_MAIL_SMTP_PORT="$echo_port" timeout 60 "$brivex" calc --trust send.xlsx > /dev/null 2>&1
check "echoed login fails" "邮件发送出错" "$(value_at send.xlsx Out A1)"
check "refusals logged" "2" "$(grep -c '邮件无法发送: (535, .5.7.8 rejected: AUTH PLAIN \*\*\*' "$log")"
token="$(printf '\0analyst@example.cn\0%s' "$password" | base64 -w0)"
check "login token not logged" "0" "$(grep -c -F "$token" "$log")"
check "password not logged" "0" "$(grep -c -F "$password" "$log")"

# A server dripping its greeting a byte every 60 s (past the 30 s a wait on
# the server may take): stopping ends the cell as stopped (not failed by the
# wait's time limit), however loaded the machine; the mail's own deadline
# ends it too.
stopped_mail="calculated 1 formulas, 0 errors, 1 stopped unfinished; saved drip.xlsx
stopped unfinished (the stop came first; each keeps the last value it streamed): Out!A1"
peer drip_port drip --drip 60
export BRIVEX_MAIL_SMTP_PORT="$drip_port"
book drip.xlsx '数据!A1=boss@example.cn' 'Out!A1==bt_Mail("s","b",数据!A1:A1)'
out="$(timeout 120 "$brivex" calc --trust drip.xlsx --seconds 1 2>/dev/null)"
check "--seconds stops a dripping mail" "$stopped_mail|连接邮件服务器" "$out|$(value_at drip.xlsx Out A1)"
# Ctrl-C once the mail is under way: a peer of its own has taken the connection.
peer drip_int_port drip_int --drip 60
BRIVEX_MAIL_SMTP_PORT="$drip_int_port" timeout 120 "$brivex" calc --trust drip.xlsx > int.txt 2>/dev/null &
calc_pid=$!
for _ in $(seq 600); do [[ -s drip_int/connections.txt ]] && break; sleep 0.1; done
check "the mail reached the dripping peer" "1" "$(lines_of drip_int/connections.txt)"
kill -INT "$calc_pid"
wait "$calc_pid"
check "Ctrl-C stops a dripping mail" "$stopped_mail|连接邮件服务器" "$(cat int.txt)|$(value_at drip.xlsx Out A1)"
peer slow_port slow --drip 0.2
# Without the deadline the greeting would drip on for hours (past the run's
# 120 s: nothing saved).
BRIVEX_MAIL_SMTP_PORT="$slow_port" BRIVEX_MAIL_TIMEOUT=2 timeout 120 "$brivex" calc --trust drip.xlsx > /dev/null 2>&1
check "deadline ends a dripping mail" "邮件发送出错" "$(value_at drip.xlsx Out A1)"
check "deadline in the log" "1" "$(grep -c '邮件无法发送: the mail took too long' "$log")"

# A server that answers DATA with 354 and closes the connection while a large
# attachment goes out: the write fails with EPIPE (no SIGPIPE ends the run),
# the cell fails with the cause in the log, the other cell is saved.
peer closing_port closing --close-after-354
head -c 4000000 /dev/urandom > big.bin
book closing.xlsx '数据!A1=boss@example.cn' "数据!B1=$work/big.bin" \
  'Out!A1==bt_Mail("周报","<p>x</p>",数据!A1:A1,数据!B1:B1)' 'Out!A2==1+1'
BRIVEX_MAIL_SMTP_PORT="$closing_port" timeout 60 "$brivex" calc --trust closing.xlsx > /dev/null 2>&1; rc=$?
check "closed after 354: calc exit (no SIGPIPE)" "0" "$rc"
check "closed after 354: cell and other cell saved" "邮件发送出错|2" \
  "$(value_at closing.xlsx Out A1)|$(value_at closing.xlsx Out A2)"
check "closed after 354: cause in the log" "1" \
  "$(grep -c -E '邮件无法发送: (sending: (Broken pipe|Connection reset by peer)|Connection unexpectedly closed while sending)' "$log")"

echo "$pass passed, $fail failed"
[[ $fail -eq 0 ]]
