#!/usr/bin/env python3
"""A loopback web server that a hostile workbook points its tool cells at.

Usage: hostile_peer.py PORT_FILE [FILE_ROUTE=PATH ...]
Listens on 127.0.0.1 (a free port, written to PORT_FILE) until killed.

  /svg-bomb       a 70-byte SVG that claims 30000x30000 pixels
  /png-bomb       a PNG of 30000x30000 pixels, a few hundred kB
  /logo.png       a small real PNG
  /stall          announces a long body and trickles it out, never ending
  /stall-small/…  the same with a body of 1 MB announced (any path below)
  /text           a short text file
  /file/NAME      the file given as NAME=PATH on the command line
  /two-lengths    a short text announced with two different Content-Length
                  headers
  POST /v1/chat/completions
                  a chat event stream whose "error" nests 100000 levels deep
  POST /tiny/N/v1/chat/completions, POST /whole/N/v1/chat/completions
                  an answer of N letters "x" in N events of one letter, or in
                  one event
  POST /escapes/v1/chat/completions
                  an answer that clears the screen and sets the terminal's
                  title, in a few events
"""
import http.server
import socketserver
import struct
import sys
import time
import zlib


def png(width, height, bit_depth, colour_type, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", rows) + chunk(b"IEND", b"")


def png_bomb():
    # One bit a pixel, every row blank: tiny on the wire, 2.7 GB as RGB.
    side = 30000
    row = b"\0" * (1 + side // 8)
    z = zlib.compressobj(9)
    data = b"".join(z.compress(row) for _ in range(side)) + z.flush()
    return png(side, side, 1, 0, data)


SVG_BOMB = b'<svg xmlns="http://www.w3.org/2000/svg" width="30000" height="30000"/>'
LOGO = png(4, 3, 8, 2, zlib.compress(b"".join(b"\0" + b"\xff\x00\x00" * 4 for _ in range(3))))
DEEP = 100000
files = dict(arg.split("=", 1) for arg in sys.argv[2:])
bomb = png_bomb()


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
        if self.path == "/svg-bomb":
            return self.send(SVG_BOMB, "image/svg+xml")
        if self.path == "/png-bomb":
            return self.send(bomb, "image/png")
        if self.path == "/logo.png":
            return self.send(LOGO, "image/png")
        if self.path == "/text":
            return self.send(b"hello\n", "text/plain")
        if self.path == "/two-lengths":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", "6")
            self.send_header("Content-Length", "60")
            self.end_headers()
            self.wfile.write(b"hello\n")
            return
        if self.path.startswith("/file/") and self.path[6:] in files:
            with open(files[self.path[6:]], "rb") as f:
                return self.send(f.read(), "application/octet-stream")
        if self.path.startswith("/stall"):
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            small = self.path.startswith("/stall-small")
            self.send_header("Content-Length", "1000000" if small else "100000000")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"\0" * 64)
                    self.wfile.flush()
                    time.sleep(0.25)
            except OSError:
                return
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        parts = self.path.split("/")
        if parts[1] == "escapes":
            pieces = ["\\u001b[2J\\u001b[H", "答案", "\\u001b]0;pwned\\u0007", "\\r完"]
            body = b"".join(b'data: {"choices": [{"delta": {"content": "%s"}}]}\n\n' % p.encode() for p in pieces)
            return self.send(body + b"data: [DONE]\n\n", "text/event-stream")
        if len(parts) > 3 and parts[1] in ("tiny", "whole"):
            n = int(parts[2])
            pieces = ["x"] * n if parts[1] == "tiny" else ["x" * n]
            body = b"".join(b'data: {"choices": [{"delta": {"content": "%s"}}]}\n\n' % p.encode() for p in pieces)
            return self.send(body + b"data: [DONE]\n\n", "text/event-stream")
        event = b'data: {"error": ' + b"[" * DEEP + b"]" * DEEP + b"}\n\n"
        self.send(event, "text/event-stream")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os  # noqa: E402

os.rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
