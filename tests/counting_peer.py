#!/usr/bin/env python3
"""A loopback web server that writes down every request it is sent, for the
tests that count what a calculation asks of the world.

Usage: counting_peer.py PORT_FILE LOG_FILE [HOLD_FIFO]
Listens on 127.0.0.1 (a free port, written to PORT_FILE) until killed; each
request appends one JSON line to LOG_FILE: {"method", "path", "prompt"}
(prompt: the last message of a chat request, else null).

  POST .../chat/completions   answers "答:" and the prompt, in one event; a
                              request for N generated items (生成N条) or
                              answers to N inputs (共N条) gets N pieces
                              "g1-H###g2-H...", H a digest of the prompt
  GET  /file/NAME             a short text naming NAME

With HOLD_FIFO, a chat whose prompt starts with "hold" is written down, and
answered only once a writer has opened that FIFO and closed it again (a
test lets it go when it has done what it must while the chat streams).
"""
import http.server
import hashlib
import json
import os
import re
import socketserver
import sys
import threading

port_file, log_file = sys.argv[1:3]
hold_fifo = sys.argv[3] if len(sys.argv) > 3 else None
lock = threading.Lock()


def note(method, path, prompt):
    with lock, open(log_file, "a", encoding="utf-8") as f:
        f.write(json.dumps({"method": method, "path": path, "prompt": prompt}, ensure_ascii=False) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        note("GET", self.path, None)
        self.send(("file " + self.path).encode(), "text/plain")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        prompt = None
        try:
            messages = json.loads(body).get("messages") or []
            prompt = messages[-1].get("content") if messages else None
        except ValueError:
            pass
        note("POST", self.path, prompt)
        if hold_fifo and str(prompt).startswith("hold"):
            with open(hold_fifo, "rb") as f:  # until a writer has come and gone
                f.read()
            try:
                self.answer(prompt)
            except OSError:  # the client stopped waiting meanwhile
                self.close_connection = True
            return
        self.answer(prompt)

    def answer(self, prompt):
        content = "答:" + str(prompt)
        many = re.search(r"生成(\d+)条|共(\d+)条", str(prompt))
        if many:
            n = int(many.group(1) or many.group(2))
            h = hashlib.sha256(str(prompt).encode()).hexdigest()[:3]
            content = "###".join(f"g{i}-{h}" for i in range(1, n + 1))
        answer = json.dumps({"choices": [{"delta": {"content": content}}]}, ensure_ascii=False)
        self.send(("data: " + answer + "\n\ndata: [DONE]\n\n").encode(), "text/event-stream")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
