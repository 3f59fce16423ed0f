"""A streaming chat-completions service on 127.0.0.1 for the end-to-end tests.

usage: chat_peer.py OUTDIR

Prints the port on its first line, then serves until killed. Every request
to /v1/chat/completions is appended to OUTDIR/requests.jsonl (one JSON body a
line). The answer streams as server-sent events: a reasoning_content piece
"推理", then the content pieces "<think>想</think>", "答：" and the user
message, then "[DONE]". A request of bt_LLMEx (its user message lists
"新的输入（共N条）：" one a line) is answered as asked: "答：" and each input,
in order, separated by "###", one piece an event.
"""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

outdir = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/v1/chat/completions":
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        request = json.loads(body)
        request["authorization"] = self.headers.get("Authorization", "")
        with open(os.path.join(outdir, "requests.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(request, ensure_ascii=False) + "\n")
        user = request["messages"][1]["content"]
        deltas = [{"reasoning_content": "推理"}, {"content": "<think>想</think>"}, {"content": "答："},
                  {"content": user}]
        marker = user.find("新的输入（共")
        if marker >= 0:
            inputs = user[marker:].split("\n")[1:]
            inputs = [line for line in inputs if line]
            deltas = [{"content": ("###" if i else "") + "答：" + line} for i, line in enumerate(inputs)]
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        events = ["data: " + json.dumps({"choices": [{"index": 0, "delta": d}]}, ensure_ascii=False) + "\n\n"
                  for d in deltas] + ["data: [DONE]\n\n"]
        for e in events:
            data = e.encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
