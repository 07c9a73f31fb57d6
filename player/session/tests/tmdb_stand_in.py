"""A loopback stand-in for the movie database's API in the tests: prints its port, answers
/3/movie/<id> from a small table and writes every request (path with query, Authorization) as a
JSON line to the file named by its first argument."""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ANSWERS = {
    "/3/movie/603": (200, {"original_language": "en", "title": "x",
                           "spoken_languages": [{"iso_639_1": "en"}, {"name": "none"}, {"iso_639_1": "ja"}]}),
    "/3/tv/1399": (200, {"original_language": "en"}),
    "/3/movie/7": (200, {"title": "no original language"}),
    "/3/movie/8": (200, "not json"),
}


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1], "a") as log:
            log.write(json.dumps({"path": self.path, "authorization": self.headers.get("Authorization")}) + "\n")
        status, body = ANSWERS.get(self.path.split("?")[0], (404, {"status_message": "not found"}))
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
