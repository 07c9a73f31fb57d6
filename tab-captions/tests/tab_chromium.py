#!/usr/bin/python3
"""The test extension (tests/extension/) in headless Chromium against a running tab socket.

  tab_chromium.py CHROMIUM SOCKET_URL WAV

Copies the extension to a private folder with its config.json (the socket, this script's report
address, the WAV beside it) and starts Chromium with it loaded; Chromium also opens a page from this
script's own http://127.0.0.1 server that tries the same socket. Prints one JSON object once both have
reported (or after 90 s): "extension" (what the extension's worker posted: its id and origin, the
handshake's status, device and identity keys in hexadecimal, the host messages, or "error") and
"page" ({"opened": bool, "code": close code}), either null when it never reported.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))

PAGE = """<!doctype html><meta charset="utf-8"><title>tab socket from a page</title>
<script>
const ws = new WebSocket(%s);
let opened = false;
ws.onopen = () => { opened = true; ws.close(); };
ws.onclose = (event) => fetch("/page", {method: "POST", body: JSON.stringify({opened, code: event.code})});
</script>"""


def main(chromium, socket_url, wav):
    reports = {}
    arrived = threading.Condition()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            body = (PAGE % json.dumps(socket_url)).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            data = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            with arrived:
                reports[self.path.strip("/")] = json.loads(data)
                arrived.notify_all()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    here = "http://127.0.0.1:%d" % server.server_address[1]

    with tempfile.TemporaryDirectory(prefix="tab-chromium-") as folder:
        extension = os.path.join(folder, "extension")
        shutil.copytree(os.path.join(HERE, "extension"), extension)
        shutil.copy(wav, os.path.join(extension, "speech.wav"))
        with open(os.path.join(extension, "config.json"), "w") as config:
            json.dump({"socket": socket_url, "report": here + "/extension", "wav": "speech.wav"}, config)
        argv = [chromium, "--headless=new", "--user-data-dir=" + os.path.join(folder, "profile"),
                "--load-extension=" + extension, "--disable-extensions-except=" + extension,
                # Chromium keeps the switch for unbranded builds; this keeps it on where a build turns it off.
                "--disable-features=DisableLoadExtensionCommandLineSwitch",
                "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
                here + "/page.html"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")  # Chromium refuses to run its sandbox as root
        # A session of its own, so that its helper processes end with it.
        with open(os.path.join(folder, "chromium.log"), "w") as log:
            browser = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log,
                                       start_new_session=True)
        with arrived:
            arrived.wait_for(lambda: "extension" in reports and "page" in reports, timeout=90)
        os.killpg(browser.pid, signal.SIGTERM)
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait()
        with open(os.path.join(folder, "chromium.log")) as log:
            tail = log.read()[-2000:]
    server.shutdown()
    result = {"extension": reports.get("extension"), "page": reports.get("page")}
    if result["extension"] is None or result["page"] is None:
        result["chromium"] = tail
    print(json.dumps(result), flush=True)


main(*sys.argv[1:])
