#!/usr/bin/env python3
"""Loopback HTTPS stand-in of the model hub, for the tests of its client (plain HTTP with --plain).

Serves every folder ROOT/OWNER/NAME as the repository OWNER/NAME at one commit (the sha1 of its files'
names and git blob ids), and prints its port on one line. Files are hashed once (while their size and
time stay) and sent in pieces, so a checkpoint of gigabytes is served without being held in memory:

  GET /api/models/OWNER/NAME/revision/REV    {"id", "sha", "siblings": [{"rfilename"}]}
  GET /api/models/OWNER/NAME/tree/REV        [{"type": "file", "oid", "size", "path", "lfs"?}], all files
  GET /OWNER/NAME/resolve/REV/PATH           the file: in place with ETag (--mode in-place), or for a
                                             large file (--lfs-bytes and more) a 302 to
                                             https://localhost:PORT/cdn/SHA256 (http:// with --plain) with X-Linked-Etag and
                                             X-Linked-Size (--mode redirect); X-Repo-Commit either way
  GET /cdn/SHA256                            the large file of that digest
HEAD answers as GET without the body.
Files answer "Range: bytes=N-" with 206. REV is "main" or the commit; anything else is 404.

--control FILE, read at every request, scripts misbehaviour (a JSON object, every key optional):
  "refuse": [REPO, ...]              403 for those repositories
  "cut": {PATH: BYTES}              the first answer of PATH announces the whole file, sends the
                                    file's bytes up to BYTES, closes
  "corrupt": {PATH: K}              the first K answers of PATH have one byte changed
  "stall": {PATH: BYTES}            the first answer sends up to BYTES, then holds the connection
                                    open and sends nothing
  "tree_page": N                    the tree in pages of N entries, each but the last with a Link
                                    header to the next (rel="next", a cursor in the query)
  "trickle": {PATH: BYTES}          every answer of PATH sends up to BYTES, then one byte every 50 ms
  "dribble": {PATH: BYTES}          every answer of PATH sends BYTES from where it starts, then holds
                                    the connection open and sends nothing
  "redirect": {PATH: LOCATION}      the resolve requests of PATH answer 302 to LOCATION (any scheme)
  "tree_redirect": LOCATION         the tree requests answer 302 to LOCATION
  "tree_trickle": BYTES              the tree answers send up to BYTES, then one byte every 50 ms
  "tree_twice": true                the tree lists its first file once more, last
  "tree_extra": N                   the tree lists N more files (extra/NNNNNNN.bin, never served)
                                    after the repository's own, as a hostile or broken hub might
                                    (paged too, with "tree_page")
  "tree_deep": [N, K]                the tree lists K more empty files, each N folders deep
  "tree_folders": N                  the tree lists N more empty files, each in a folder of its own
  "tree_empty": N                    the tree lists N more empty files (empty/NNNNNNN.txt)
  "tree_under": PATH                 the tree lists one more empty file, PATH/x.bin (under a file PATH)
  "revision_trickle": BYTES          the revision answer (padded to 64 kB) sends up to BYTES, then one
                                     byte every 50 ms
  "token": TOKEN                    401 for every request but the content host's without
                                    "Authorization: Bearer TOKEN" (the content host's URLs carry
                                    their own grant, as the hub's signed ones do)
--log FILE appends one JSON line per request (method, path, headers).

usage: hub_stand_in.py --root ROOT (--cert CRT --key KEY | --plain) [--mode redirect|in-place] [--lfs-bytes N]
                       [--control FILE] [--log FILE]
"""
import argparse
import hashlib
import json
import os
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ARGS = None
COUNTS = {}
LOCK = threading.Lock()


def scheme():
    return "http" if ARGS.plain else "https"


def control():
    if not ARGS.control or not os.path.exists(ARGS.control):
        return {}
    with open(ARGS.control) as f:
        return json.load(f)


def repo_files(repo):
    folder = os.path.join(ARGS.root, repo)
    found = []
    for base, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(base, name)
            found.append((os.path.relpath(full, folder), full))
    return sorted(found)


# Digests by (file, size, mtime): a checkpoint's shards are gigabytes, read once, never held whole.
DIGESTS = {}
CHUNK = 1 << 20


def digests(full):
    stat = os.stat(full)
    key = (full, stat.st_size, stat.st_mtime_ns)
    with LOCK:
        known = DIGESTS.get(key)
    if known:
        return known
    blob = hashlib.sha1(b"blob %d\0" % stat.st_size)
    sha256 = hashlib.sha256()
    with open(full, "rb") as f:
        while chunk := f.read(CHUNK):
            blob.update(chunk)
            sha256.update(chunk)
    known = (stat.st_size, blob.hexdigest(), sha256.hexdigest())
    with LOCK:
        DIGESTS[key] = known
    return known


def commit_of(files):
    digest = hashlib.sha1()
    for path, full in files:
        digest.update(path.encode() + b"\0" + digests(full)[1].encode())
    return digest.hexdigest()


def describe(path, full):
    size, blob, sha256 = digests(full)
    entry = {"type": "file", "oid": blob, "size": size, "path": path}
    if size >= ARGS.lfs_bytes:
        entry["lfs"] = {"oid": sha256, "size": size, "pointerSize": 134}
    return entry


# Trees with synthetic entries, by (repo, count): made once, since a list of 10^5 entries takes a while.
EXTRA = {}


def extra_tree(repo, own, count):
    with LOCK:
        known = EXTRA.get((repo, count))
    if known is None:
        entries = own + [{"type": "file", "oid": hashlib.sha1(b"%d" % i).hexdigest(), "size": 1,
                          "path": "extra/%07d.bin" % i} for i in range(count)]
        known = json.dumps(entries).encode()
        with LOCK:
            EXTRA[(repo, count)] = known
    return known


EMPTY_BLOB = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"  # git's blob id of no bytes


def hostile_entries(rules):
    """The empty files the hostile tree scripts add, in their order."""
    entries = []
    deep = rules.get("tree_deep")
    if deep:
        entries += [{"type": "file", "oid": EMPTY_BLOB, "size": 0, "path": "d/" * deep[0] + "%07d.bin" % i}
                    for i in range(deep[1])]
    entries += [{"type": "file", "oid": EMPTY_BLOB, "size": 0, "path": "f%07d/x.bin" % i}
                for i in range(rules.get("tree_folders", 0))]
    entries += [{"type": "file", "oid": EMPTY_BLOB, "size": 0, "path": "empty/%07d.txt" % i}
                for i in range(rules.get("tree_empty", 0))]
    if rules.get("tree_under"):
        entries.append({"type": "file", "oid": EMPTY_BLOB, "size": 0, "path": rules["tree_under"] + "/x.bin"})
    return entries


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()


    head_only = False

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not self.head_only:
            self.wfile.write(body)

    def do_HEAD(self):
        # The hub's own client asks for a file's etag and commit with HEAD first. The handler lives as
        # long as its connection, so each request sets the flag anew.
        self.head_only = True
        self.answer()

    def do_GET(self):
        self.head_only = False
        self.answer()

    def answer(self):
        if ARGS.log:
            with LOCK, open(ARGS.log, "a") as log:
                log.write(json.dumps({"method": self.command, "path": self.path, "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
        url = urllib.parse.urlsplit(self.path)
        parts = [urllib.parse.unquote(p) for p in url.path.split("/")[1:]]
        rules = control()
        if parts[:1] == ["cdn"] and len(parts) == 2:
            for repo in self.repos():
                for path, full in repo_files(repo):
                    if describe(path, full).get("lfs", {}).get("oid") == parts[1]:
                        return self.send_file(path, full, [], rules)
            return self.reply(404, b"no such blob")
        token = rules.get("token")
        if token and self.headers.get("Authorization") != "Bearer " + token:
            return self.reply(401, b'{"error": "Invalid credentials in Authorization header"}')
        api = parts[:2] == ["api", "models"]
        if api:
            parts = parts[2:]
        if len(parts) < 4:
            return self.reply(404, b'{"error": "not found"}')
        repo = parts[0] + "/" + parts[1]
        if repo in rules.get("refuse", []):
            return self.reply(403, b"Container policy allows only some Hugging Face models")
        files = repo_files(repo) if os.path.isdir(os.path.join(ARGS.root, repo)) else []
        if not files:
            return self.reply(404, b'{"error": "Repository not found"}')
        commit = commit_of(files)
        kind, revision, rest = parts[2], parts[3], "/".join(parts[4:])
        if revision not in ("main", commit):
            return self.reply(404, b'{"error": "Revision not found"}')
        if api and kind == "revision":
            body = {"id": repo, "sha": commit, "siblings": [{"rfilename": p} for p, _ in files]}
            if rules.get("revision_trickle") is not None:
                return self.trickle(json.dumps(body).encode().ljust(65536), rules["revision_trickle"])
            return self.reply(200, json.dumps(body).encode(), [("Content-Type", "application/json")])
        if api and kind == "tree" and rules.get("tree_redirect"):
            return self.reply(302, b"", [("Location", rules["tree_redirect"])])
        if api and kind == "tree" and rules.get("tree_trickle") is not None:
            return self.trickle(json.dumps([describe(p, f) for p, f in files]).encode(), rules["tree_trickle"])
        if api and kind == "tree" and rules.get("tree_extra") and not rules.get("tree_page"):
            return self.reply(200, extra_tree(repo, [describe(p, f) for p, f in files], rules["tree_extra"]),
                              [("Content-Type", "application/json")])
        if api and kind == "tree":
            body = [describe(p, f) for p, f in files] + hostile_entries(rules)
            if rules.get("tree_extra"):
                body = json.loads(extra_tree(repo, body, rules["tree_extra"]))
            if rules.get("tree_twice"):
                body.append(body[0])
            page = rules.get("tree_page")
            headers = [("Content-Type", "application/json")]
            if page:
                query = urllib.parse.parse_qs(url.query)
                start = int(query.get("cursor", ["0"])[0])
                if start + page < len(body):
                    headers.append(("Link", '<%s://127.0.0.1:%d/api/models/%s/tree/%s?recursive=true&cursor=%d>; rel="next"'
                                    % (scheme(), self.server.server_port, repo, revision, start + page)))
                body = body[start:start + page]
            return self.reply(200, json.dumps(body).encode(), headers)
        if not api and kind == "resolve":
            for path, full in files:
                if path != rest:
                    continue
                entry = describe(path, full)
                common = [("X-Repo-Commit", commit)]
                if path in rules.get("redirect", {}):
                    return self.reply(302, b"", common + [("Location", rules["redirect"][path])])
                if "lfs" in entry and ARGS.mode == "redirect":
                    cdn = "%s://localhost:%d/cdn/%s" % (scheme(), self.server.server_port, entry["lfs"]["oid"])
                    return self.reply(302, b"", common + [("Location", cdn), ("X-Linked-Etag", '"%s"' % entry["lfs"]["oid"]),
                                                          ("X-Linked-Size", str(entry["size"]))])
                etag = entry["lfs"]["oid"] if "lfs" in entry else entry["oid"]
                return self.send_file(path, full, common + [("ETag", '"%s"' % etag)], rules)
            return self.reply(404, b'{"error": "Entry not found"}')
        return self.reply(404, b'{"error": "not found"}')

    def trickle(self, body, sent):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body[:sent])
            self.wfile.flush()
            for at in range(sent, len(body)):
                time.sleep(0.05)
                self.wfile.write(body[at:at + 1])
                self.wfile.flush()
        except OSError:
            pass  # the client went

    def repos(self):
        for owner in sorted(os.listdir(ARGS.root)):
            for name in sorted(os.listdir(os.path.join(ARGS.root, owner))):
                yield owner + "/" + name

    def send_file(self, path, full, headers, rules):
        size = os.path.getsize(full)
        start = 0
        ranged = self.headers.get("Range", "")
        if ranged.startswith("bytes=") and ranged.endswith("-"):
            start = int(ranged[6:-1])
            if start >= size:
                return self.reply(416, b"", [("Content-Range", "bytes */%d" % size)])
        with LOCK:
            if not self.head_only:
                COUNTS[path] = COUNTS.get(path, 0) + 1
            answer = COUNTS.get(path, 0)
        length = size - start
        # The byte of the answer that "corrupt" changes: the middle one of what it sends.
        flipped = start + length // 2 if answer <= rules.get("corrupt", {}).get(path, 0) and length else None
        self.send_response(206 if start else 200)
        for name, value in headers:
            self.send_header(name, value)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))
        self.send_header("Content-Length", str(length))
        self.end_headers()
        if self.head_only:
            return
        cut = rules.get("cut", {}).get(path) if answer == 1 else None
        stall = rules.get("stall", {}).get(path) if answer == 1 else None
        trickle = rules.get("trickle", {}).get(path)
        dribble = rules.get("dribble", {}).get(path)
        if dribble is not None:
            stall = start + dribble
        limit = cut if cut is not None else stall if stall is not None else trickle
        end = size if limit is None else max(start, min(size, limit))
        with open(full, "rb") as f:
            f.seek(start)
            at = start
            while at < end:
                chunk = bytearray(f.read(min(CHUNK, end - at)))
                if not chunk:
                    break
                if flipped is not None and at <= flipped < at + len(chunk):
                    chunk[flipped - at] ^= 0xFF
                self.wfile.write(chunk)
                at += len(chunk)
        if limit is not None:
            self.wfile.flush()
            if stall is not None:
                while True:
                    time.sleep(1)
            if trickle is not None:
                try:
                    with open(full, "rb") as f:
                        f.seek(end)
                        while byte := f.read(1):
                            time.sleep(0.05)
                            self.wfile.write(byte)
                            self.wfile.flush()
                except OSError:
                    pass  # the client went
            self.close_connection = True


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            return  # a client that does not trust the certificate, or one that went
        super().handle_error(request, client_address)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--mode", choices=["redirect", "in-place"], default="redirect")
    parser.add_argument("--lfs-bytes", type=int, default=10 * 1024)
    parser.add_argument("--control")
    parser.add_argument("--log")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if not ARGS.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
