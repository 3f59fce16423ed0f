#!/usr/bin/python3
"""Loopback HTTP server for the download tests. Prints its port, then serves
until killed:
  /big       1,000,000 bytes, announced
  /slow      300,000 bytes, announced, in three parts 0.6 s apart
  /unknown   5,000 bytes, no length announced (the connection ends the body)
  /short     announces 1,000 bytes, sends 500 and closes
  /badlen    a content-length that is not a number
  /hang      announces 1,000,000 bytes, sends 1,000 and stalls for 20 s
  /redirect  302 to /big;  /to-ftp  302 to an ftp address
  anything else: 404
Bodies are bytes i % 251 for i = 0, 1, 2, ..."""
import http.server
import sys
import time


def body(n):
    return bytes(i % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send(self, status, data, length=None, headers=()):
        self.send_response(status)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        p = self.path
        if p == "/big":
            self.send(200, body(1000000), 1000000)
        elif p == "/slow":
            data = body(300000)
            self.send_response(200)
            self.send_header("Content-Length", "300000")
            self.end_headers()
            for i in range(3):
                self.wfile.write(data[i * 100000:(i + 1) * 100000])
                self.wfile.flush()
                time.sleep(0.6)
        elif p == "/unknown":
            self.send(200, body(5000))
        elif p == "/short":
            self.send(200, body(500), 1000)
        elif p == "/badlen":
            self.send(200, b"x", "abc")
        elif p == "/hang":
            self.send(200, body(1000), 1000000)
            self.wfile.flush()
            time.sleep(20)
        elif p == "/redirect":
            self.send(302, b"", 0, [("Location", "/big")])
        elif p == "/to-ftp":
            self.send(302, b"", 0, [("Location", "ftp://127.0.0.1/x")])
        else:
            self.send(404, b"not here", 8)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
