#!/usr/bin/env python3
"""Loopback HTTPS server for tests of the HTTP client and of its callers.

Listens on 127.0.0.1 on a free port, prints the port on one line, then serves until it is killed:

  GET  /PATH         the file PATH under the served folder, with "Range: bytes=N-" and "bytes=N-M"
  *    /echo         a JSON object with the request's method, path, headers, body length and body SHA-256
  GET  /redirect     302 to the address in ?to=
  GET  /headers      ?count=N headers "x-h-I: I", or one header ?long=N bytes long, then "ok"

With --answers FILE, requests whose "METHOD /path" (query included) is a key of the JSON object in
FILE get the answers listed under it, {"status": S, "body": TEXT, "headers": {NAME: VALUE}}, one per
request in order, the last one again once the list is used up.

Every answer can be made to misbehave through the query (combine freely):
  status=S[&body=TEXT]  answer S with TEXT (default a JSON error object) instead
  times=K               only the first K requests of this exact path and query misbehave
  ignore-range=1        answer a range request with 200 and the whole file
  range-start=N         206 whose Content-Range says the part starts at N
  no-content-range=1    206 without Content-Range
  cut=N                 announce the whole length, send N body bytes, close the connection
  stall=N               send N body bytes, then nothing until the client goes away
  overshoot=N           announce the length, send N bytes more than that
  endless=1             a body without length that never ends
  delay-ms=N            wait N ms before answering

With --log FILE each request is appended to FILE as one JSON line (method, path, headers, body
length, body SHA-256, and the body as text when it is shorter than 64 KiB) before it is answered. With --plain the server speaks plain HTTP, for tests that https refuses it.
"""
import argparse
import hashlib
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 64 * 1024


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tamsel-test"

    def log_message(self, *args):
        pass

    def setup(self):
        # The TLS handshake runs here, on the request's own thread, so that a client that stalls in
        # it holds up no other.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def do_DELETE(self):
        self.answer()

    def answer(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length > 0 else b""
        entry = {"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()],
                 "body_length": len(body), "body_sha256": hashlib.sha256(body).hexdigest()}
        if len(body) < 64 * 1024:
            entry["body"] = body.decode("utf-8", "replace")
        self.server.record(entry)
        answer = self.server.scripted(self.command + " " + self.path)
        if answer is not None:
            return self.send_bytes(answer.get("status", 200), answer.get("body", "").encode(),
                                   "application/json", answer.get("headers", {}))
        if "times" in query and self.server.count(self.path) > int(query["times"]):
            query = {}
        if "delay-ms" in query:
            time.sleep(int(query["delay-ms"]) / 1000)
        if "status" in query:
            text = query.get("body", json.dumps({"error": "scripted " + query["status"]})).encode()
            return self.send_bytes(int(query["status"]), text, "application/json")
        if url.path == "/echo":
            echo = {"method": self.command, "path": self.path, "body_length": len(body),
                    "body_sha256": hashlib.sha256(body).hexdigest(),
                    "headers": [[k, v] for k, v in self.headers.items()]}
            return self.send_bytes(200, json.dumps(echo).encode(), "application/json")
        if url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query["to"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.path == "/headers":
            self.send_response(200)
            for i in range(int(query.get("count", "0"))):
                self.send_header("x-h-%d" % i, str(i))
            if "long" in query:
                self.send_header("x-long", "a" * int(query["long"]))
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"ok")
            return
        self.send_file(urllib.parse.unquote(url.path), query)

    def send_bytes(self, status, data, content_type, headers={}):
        if status in (204, 304):
            data = b""  # these answers carry no body; one sent anyway would be read as the next answer
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def send_file(self, name, query):
        pieces = name.split("/")[1:]
        path = os.path.join(self.server.root, *pieces)
        if not pieces or any(p in ("", ".", "..") for p in pieces) or not os.path.isfile(path):
            return self.send_bytes(404, b"not found", "text/plain")
        with open(path, "rb") as f:
            data = f.read()
        start, end = 0, len(data)
        status = 200
        wanted = self.headers.get("Range")
        if wanted and "ignore-range" not in query:
            first, _, last = wanted.removeprefix("bytes=").partition("-")
            start = int(first)
            end = int(last) + 1 if last else len(data)
            if start >= len(data):
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % len(data))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            status = 206
        part = data[start:end]
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if status == 206 and "no-content-range" not in query:
            shown = int(query.get("range-start", start))
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, shown + len(part) - 1, len(data)))
        if "endless" in query:
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while True:
                    self.wfile.write(b"\0" * CHUNK)
                    self.wfile.flush()
            except OSError:
                return
        self.send_header("Content-Length", str(len(part)))
        self.end_headers()
        if "cut" in query:
            self.wfile.write(part[:int(query["cut"])])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "stall" in query:
            self.wfile.write(part[:int(query["stall"])])
            self.wfile.flush()
            self.close_connection = True
            self.wait_for_client_to_go()
            return
        if "overshoot" in query:
            part += b"x" * int(query["overshoot"])
        for i in range(0, len(part), CHUNK):
            self.wfile.write(part[i:i + CHUNK])

    def wait_for_client_to_go(self):
        raw = self.connection
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            readable, _, _ = select.select([raw], [], [], 0.5)
            if readable:
                try:
                    if not raw.recv(1):
                        return
                except (OSError, ssl.SSLError):
                    return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128  # clients that open many transfers at once must not wait for a SYN retry

    def __init__(self, address, root, log, answers):
        super().__init__(address, Handler)
        self.root = root
        self.log = log
        self.answers = answers
        self.lock = threading.Lock()
        self.counts = {}

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are what the tests script

    def record(self, entry):
        if self.log:
            with self.lock, open(self.log, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def scripted(self, key):
        if key not in self.answers:
            return None
        with self.lock:
            listed = self.answers[key]
            return listed.pop(0) if len(listed) > 1 else listed[0]

    def count(self, key):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + 1
            return self.counts[key]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--answers")
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    answers = {}
    if args.answers:
        with open(args.answers) as f:
            answers = json.load(f)
    server = Server(("127.0.0.1", 0), args.root, args.log, answers)
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
