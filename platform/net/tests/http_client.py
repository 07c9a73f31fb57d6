#!/usr/bin/env python3
"""The independent HTTP client of the server's tests: fetches each URL with urllib ("HEAD URL" asks
with HEAD), all of them at once (one thread each), and prints one JSON line per URL in the order given: status, headers (the
first of each name, lower-cased), body length and SHA-256, and the body itself when it is short.
With --keep-alive HOST:PORT PATH: asks for PATH twice on one http.client connection, with a header
X-Asked, and prints both bodies and whether the second request went over the same socket."""
import hashlib
import http.client
import json
import sys
import threading
import urllib.error
import urllib.request


def fetch(url):
    method, _, url = url.rpartition(" ")  # "HEAD http://…" asks with that method
    try:
        request = urllib.request.Request(url, method=method or "GET")
        with urllib.request.urlopen(request, timeout=20) as response:
            status, headers, body = response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        status, headers, body = error.code, error.headers, error.read()
    except Exception as error:  # a time-out or a dropped connection is the test's failure
        return {"url": url, "error": repr(error)}
    first = {}
    for name, value in headers.items():
        first.setdefault(name.lower(), value)
    return {"url": url, "status": status, "headers": first, "length": len(body),
            "sha256": hashlib.sha256(body).hexdigest(),
            "body": body.decode("latin-1") if len(body) <= 256 else None}


def keep_alive(address, path):
    connection = http.client.HTTPConnection(address, timeout=20)
    bodies, sockets = [], []
    for asked in ("one", "two"):
        connection.request("GET", path, headers={"X-Asked": asked})
        bodies.append(connection.getresponse().read().decode())
        sockets.append(connection.sock)
    print(json.dumps({"bodies": bodies, "same_socket": sockets[0] is sockets[1] and sockets[0] is not None}))


def main():
    if sys.argv[1] == "--keep-alive":
        keep_alive(sys.argv[2], sys.argv[3])
        return
    results = [None] * (len(sys.argv) - 1)

    def run(i, url):
        results[i] = fetch(url)

    threads = [threading.Thread(target=run, args=(i, url)) for i, url in enumerate(sys.argv[1:])]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for result in results:
        print(json.dumps(result))


main()
