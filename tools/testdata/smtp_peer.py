"""A hand-written SMTP peer with implicit TLS for the mail tests, polite or
hostile.

usage: smtp_peer.py CERT KEY OUTDIR USER PASSWORD [--smtputf8] [--echo-auth]
                    [--drip SECONDS] [--close-after-354]

Prints the port on its first line, then serves until killed. Every line a
client sends is appended to OUTDIR/transcript.txt as a JSON string (the DATA
lines included, exactly as they came), and one line per connection taken (its TLS
handshake done) to OUTDIR/connections.txt; an accepted mail is written to
OUTDIR/mail-N.eml (dots unstuffed) with its envelope in OUTDIR/mail-N.json.

  --smtputf8       offer SMTPUTF8 (else MAIL FROM with it is refused)
  --echo-auth      refuse every login, echoing the client's AUTH lines back
  --drip SECONDS   send the greeting one byte every SECONDS, never finishing
  --close-after-354  answer DATA with 354, then close the connection at once
                   (the client's writes of the message meet a closed socket)
"""
import base64
import json
import os
import socket
import ssl
import sys
import threading
import time

cert, key, outdir, user, password = sys.argv[1:6]
flags = sys.argv[6:]
smtputf8 = "--smtputf8" in flags
echo_auth = "--echo-auth" in flags
drip = float(flags[flags.index("--drip") + 1]) if "--drip" in flags else None
close_after_354 = "--close-after-354" in flags

ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(cert, key)
lock = threading.Lock()
count = [0]


def record(line):
    with lock, open(os.path.join(outdir, "transcript.txt"), "a", encoding="utf-8") as f:
        f.write(json.dumps(line.decode("utf-8", "replace"), ensure_ascii=False) + "\n")


def serve(raw):
    try:
        conn = ctx.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    with lock, open(os.path.join(outdir, "connections.txt"), "a", encoding="utf-8") as f:
        f.write("taken\n")
    f = conn.makefile("rb")

    def say(text):
        conn.sendall(text.encode() + b"\r\n")

    def line():
        got = f.readline()
        if not got:
            raise EOFError
        record(got)
        return got.rstrip(b"\r\n")

    try:
        if drip is not None:
            for b in b"220 " + b"x" * 100000:
                conn.sendall(bytes([b]))
                time.sleep(drip)
        say("220 peer ready")
        mail_from, rcpts, utf8 = None, [], False
        while True:
            cmd = line()
            verb = cmd.split(b" ", 1)[0].upper()
            if verb == b"EHLO":
                say("250-peer")
                say("250-AUTH PLAIN LOGIN")
                if smtputf8:
                    say("250-SMTPUTF8")
                say("250 8BITMIME")
            elif verb == b"AUTH":
                parts = cmd.split(b" ")
                if len(parts) > 2 and parts[1].upper() == b"PLAIN":
                    if echo_auth:
                        say("535 5.7.8 rejected: " + cmd.decode())
                        continue
                    _, u, p = base64.b64decode(parts[2]).split(b"\0")
                elif parts[1].upper() == b"LOGIN":
                    say("334 VXNlcm5hbWU6")
                    u = base64.b64decode(line())
                    say("334 UGFzc3dvcmQ6")
                    pw_line = line()
                    if echo_auth:
                        say("535 5.7.8 rejected: " + pw_line.decode())
                        continue
                    p = base64.b64decode(pw_line)
                else:
                    say("504 unknown mechanism")
                    continue
                ok = u.decode() == user and p.decode() == password
                say("235 2.7.0 ok" if ok else "535 5.7.8 Authentication credentials invalid")
            elif verb == b"MAIL":
                utf8 = cmd.upper().endswith(b" SMTPUTF8")
                if utf8 and not smtputf8:
                    say("555 5.5.4 SMTPUTF8 not offered")
                    continue
                mail_from, rcpts = cmd[cmd.index(b"<") + 1:cmd.rindex(b">")].decode(), []
                say("250 ok")
            elif verb == b"RCPT":
                rcpts.append(cmd[cmd.index(b"<") + 1:cmd.rindex(b">")].decode())
                say("250 ok")
            elif verb == b"DATA":
                say("354 go ahead")
                if close_after_354:
                    break  # closed: the client's writes meet a reset, then EPIPE
                lines = []
                while True:
                    got = f.readline()
                    if not got:
                        raise EOFError
                    record(got)
                    if got == b".\r\n":
                        break
                    lines.append(got[1:] if got.startswith(b".") else got)
                with lock:
                    count[0] += 1
                    n = count[0]
                base = os.path.join(outdir, "mail-%d" % n)
                with open(base + ".eml", "wb") as out:
                    out.write(b"".join(lines))
                with open(base + ".json", "w") as out:
                    json.dump({"mail_from": mail_from, "rcpt_tos": rcpts, "smtputf8": utf8}, out,
                              ensure_ascii=False)
                say("250 accepted")
            elif verb == b"QUIT":
                say("221 bye")
                break
            else:
                say("500 unknown command")
    except (EOFError, OSError, ValueError):
        pass
    finally:
        conn.close()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    s, _ = listener.accept()
    threading.Thread(target=serve, args=(s,), daemon=True).start()
