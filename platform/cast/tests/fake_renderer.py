#!/usr/bin/env python3
"""A loopback UPnP MediaRenderer for platform/cast's tests: answers M-SEARCH on a UDP port of its own,
serves its device description and takes AVTransport and RenderingControl actions over SOAP, keeping a
transport state and a position that advances while it plays. Written from the UPnP AV documents,
independently of the code under test.

Prints "ready HTTP_PORT SSDP_PORT", then one line per action it took: "action NAME ARG=VALUE ...".
  --fault ACTION=CODE   answer ACTION with a SOAP fault of that UPnP error code
  --ends-after SECONDS  playing that long (in total) reaches the end: the state becomes STOPPED
  --impostor            also answer each search with a LOCATION on another host (to be ignored)
  --one-speed           refuse Play at any speed but 1 (UPnP error 717)
  --loses-first-seek    answer the first Seek and stay where it is (as a renderer that is still
                        starting its pipeline does)
  --ignores-seeks       answer every Seek and stay where it is
  --forgets-at-end      at the end drop the title as well: NO_MEDIA_PRESENT, Play refused until a new URI
"""
import argparse
import http.server
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET

parser = argparse.ArgumentParser()
parser.add_argument("--fault", action="append", default=[])
parser.add_argument("--ends-after", type=float, default=None)
parser.add_argument("--impostor", action="store_true")
parser.add_argument("--one-speed", action="store_true")
parser.add_argument("--loses-first-seek", action="store_true")
parser.add_argument("--ignores-seeks", action="store_true")
parser.add_argument("--forgets-at-end", action="store_true")
parser.add_argument("--name", default="Fake Renderer")
options = parser.parse_args()
faults = dict((item.split("=")[0], int(item.split("=")[1])) for item in options.fault)

lock = threading.Lock()
state = {"transport": "NO_MEDIA_PRESENT", "uri": "", "base": 0.0, "since": None, "played": 0.0}


def position():
    if state["since"] is None:
        return state["base"]
    return state["base"] + time.monotonic() - state["since"]


def settle():
    """Reaches the end once the title has played long enough."""
    if options.ends_after is None or state["transport"] != "PLAYING":
        return
    if position() >= options.ends_after:
        state["transport"], state["base"], state["since"] = "STOPPED", 0.0, None
        if options.forgets_at_end:
            state["transport"], state["uri"] = "NO_MEDIA_PRESENT", ""


def clock_text(seconds):
    seconds = max(0.0, seconds)
    whole = int(seconds)
    return "%d:%02d:%02d.%03d" % (whole // 3600, whole // 60 % 60, whole % 60, int((seconds - whole) * 1000))


def parse_clock(text):
    hours, minutes, seconds = text.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(seconds)


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>
    <friendlyName>{name}</friendlyName>
    <UDN>uuid:6d2b1a52-0000-4000-8000-00000000f00d</UDN>
    <serviceList>
      <service>
        <serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId>
        <controlURL>control/RenderingControl</controlURL>
      </service>
      <service>
        <serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>
        <serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>
        <controlURL>control/AVTransport</controlURL>
      </service>
    </serviceList>
  </device>
</root>
"""

ENVELOPE = ('<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>{}</s:Body></s:Envelope>')


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def act(service, action, arguments):
    """The out arguments of an action, or a UPnP error code."""
    if action in faults:
        return faults[action]
    settle()
    if action == "SetAVTransportURI":
        state.update(transport="STOPPED", uri=arguments.get("CurrentURI", ""), base=0.0, since=None)
    elif action == "Play":
        if state["transport"] == "NO_MEDIA_PRESENT":
            return 701
        if options.one_speed and arguments.get("Speed") != "1":
            return 717
        if state["since"] is None:
            state["since"] = time.monotonic()
        state["transport"] = "PLAYING"
    elif action == "Pause":
        if state["transport"] != "PLAYING":
            return 701
        state["base"], state["since"], state["transport"] = position(), None, "PAUSED_PLAYBACK"
    elif action == "Stop":
        state.update(transport="STOPPED", base=0.0, since=None)
    elif action == "Seek":
        if state["transport"] not in ("PLAYING", "PAUSED_PLAYBACK") or arguments.get("Unit") != "REL_TIME":
            return 701
        if options.ignores_seeks:
            return {}
        if options.loses_first_seek and not state.get("lost"):
            state["lost"] = True
            return {}
        state["base"] = parse_clock(arguments["Target"])
        if state["since"] is not None:
            state["since"] = time.monotonic()
    elif action == "GetTransportInfo":
        return {"CurrentTransportState": state["transport"], "CurrentTransportStatus": "OK", "CurrentSpeed": "1"}
    elif action == "GetPositionInfo":
        return {"Track": "1", "TrackDuration": "0:10:00", "RelTime": clock_text(position()), "AbsTime": "NOT_IMPLEMENTED"}
    elif action in ("SetVolume", "SetMute"):
        pass
    else:
        return 401
    return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, kind="text/xml; charset=\"utf-8\""):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/upnp/description.xml":
            self.reply(200, DESCRIPTION.format(name=escape(options.name)))
        else:
            self.reply(404, "")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        service_type, _, action = self.headers.get("SOAPACTION", "").strip('"').partition("#")
        call = ET.fromstring(body).find("{http://schemas.xmlsoap.org/soap/envelope/}Body")[0]
        if call.tag != "{%s}%s" % (service_type, action):
            self.reply(400, "")
            return
        arguments = dict((child.tag, child.text or "") for child in call)
        with lock:
            answer = act(service_type, action, arguments)
        shown = " ".join("%s=%s" % (name, arguments[name]) for name in sorted(arguments)
                         if name not in ("InstanceID", "CurrentURIMetaData"))
        if action not in ("GetTransportInfo", "GetPositionInfo"):
            say(("action %s %s" % (action, shown)).rstrip())
        if isinstance(answer, int):
            fault = ('<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
                     '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
                     '<errorDescription>Refused</errorDescription></UPnPError></detail></s:Fault>' % answer)
            self.reply(500, ENVELOPE.format(fault))
            return
        values = "".join("<%s>%s</%s>" % (name, escape(value), name) for name, value in answer.items())
        self.reply(200, ENVELOPE.format('<u:%sResponse xmlns:u="%s">%s</u:%sResponse>' % (action, service_type, values, action)))


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
ssdp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ssdp.bind(("127.0.0.1", 0))


def answer_searches():
    while True:
        data, sender = ssdp.recvfrom(8192)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH") or "urn:schemas-upnp-org:device:MediaRenderer:1" not in text:
            continue
        locations = ["http://127.0.0.1:%d/upnp/description.xml" % server.server_address[1]]
        if options.impostor:
            locations.insert(0, "http://10.255.0.9:%d/upnp/description.xml" % server.server_address[1])
        for location in locations:
            reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: %s\r\n"
                     "SERVER: Linux/1 UPnP/1.0 fake/1\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
                     "USN: uuid:6d2b1a52-0000-4000-8000-00000000f00d::urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n"
                     % location)
            ssdp.sendto(reply.encode(), sender)


threading.Thread(target=answer_searches, daemon=True).start()
say("ready %d %d" % (server.server_address[1], ssdp.getsockname()[1]))
server.serve_forever()
