#!/usr/bin/env python3
"""A loopback HLS origin for the caption road's tests: serves the files of a folder, prints its
port on one line, then answers until killed. Path prefixes shape the answer:
  /hop/N/<path>      302 to /hop/N-1/<path>, and /hop/0/<path> to /<path>
  /away/<path>       302 to the same path on http://localhost:<port> (another host)
  /status/C/<path>   status C with the file's body
  /announce/N/x      200 announcing N bytes, then as many (the client may stop reading at once)
  /chunked/<path>    the file in chunked encoding (no length announced)
  /stall/x           never answers
Every request line is appended to <folder>/requests.log."""
import http.server
import os
import sys
import threading
import time

folder = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=(), chunked=False):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if chunked:
            for start in range(0, len(body), 65536):
                part = body[start:start + 65536]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(body)

    def file(self, path):
        name = os.path.join(folder, path.split("?")[0].lstrip("/"))
        if not os.path.isfile(name):
            return None
        with open(name, "rb") as f:
            return f.read()

    def do_GET(self):
        with open(os.path.join(folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        parts = self.path.split("/")
        if parts[1] == "hop":
            hops = int(parts[2])
            rest = "/".join(parts[3:])
            target = "/hop/%d/%s" % (hops - 1, rest) if hops > 0 else "/" + rest
            return self.answer(302, b"", [("Location", target)])
        if parts[1] == "away":
            port = self.server.server_address[1]
            return self.answer(302, b"", [("Location", "http://localhost:%d/%s" % (port, "/".join(parts[2:])))])
        if parts[1] == "status":
            return self.answer(int(parts[2]), self.file("/".join(parts[3:])) or b"")
        if parts[1] == "announce":
            self.send_response(200)
            self.send_header("Content-Length", parts[2])
            self.send_header("Connection", "close")
            self.end_headers()
            try:
                self.wfile.write(b"#" * int(parts[2]))
            except OSError:
                pass
            return
        if parts[1] == "stall":
            time.sleep(3600)
            return
        chunked = parts[1] == "chunked"
        body = self.file("/".join(parts[2:]) if chunked else self.path)
        if body is None:
            return self.answer(404, b"")
        self.answer(200, body, [("Content-Type", "application/octet-stream")], chunked)


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # a client that hangs up early (a refused body, a reader that has seen enough)


server = Server(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
