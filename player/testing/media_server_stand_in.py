#!/usr/bin/env python3
"""Media server stand-in: a loopback server that answers the media-server API subset the player calls.

It is not the media server. It serves a fixture library (fixtures/library.json) and the media that
make_media.sh made, signs users in, records every request, and misbehaves on cue. README.md in this
folder describes the paths, the control interface under /__stand-in/ and the fixture format.

  media_server_stand_in.py --library FILE --media DIR [--tls CERT KEY] [--base-path /jellyfin]
                           [--discovery-port N]

Its first line of output is a JSON object with its ports: {"http": P, "https": P, "discovery": P}
("https" only with --tls, "discovery" only with --discovery-port, where 0 picks a free port). It then
serves on 127.0.0.1 until it is stopped.
"""
import argparse
import base64
import copy
import fnmatch
import json
import os
import re
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # the source folder stays as it is
from media_library import Library, page, sort_key  # noqa: E402

CHUNK = 64 * 1024
DISCOVERY_QUESTION = b"Who is JellyfinServer?"
IMAGE_FILES = {"primary": "primary.png", "backdrop": "backdrop.png", "thumb": "thumb.png", "logo": "logo-{id}.png"}
FAULT_KINDS = {"status", "delay", "cut", "fullInsteadOfRange", "changeETag", "notJSON", "wrongType",
               "foreignTranscodingUrl", "foreignSegmentUrl", "fileUrl"}


class Reply(Exception):
    """An answer decided part-way through handling: a status with a body."""

    def __init__(self, status, body=b"", content_type="text/plain; charset=utf-8", headers=()):
        super().__init__(status)
        self.status = status
        self.headers = [tuple(h) for h in headers]
        self.body = body if isinstance(body, bytes) else body.encode()
        self.content_type = content_type


def parse_authorization(value):
    """The fields of a "MediaBrowser" Authorization header, or None for another scheme. Values are
    copied into the header unescaped, so a value ends at the quote before ', Name="' or at the end."""
    if not value or not value.startswith("MediaBrowser "):
        return None
    rest = value[len("MediaBrowser "):]
    fields = {}
    for match in re.finditer(r'(\w+)="(.*?)"(?=, \w+="|$)', rest):
        fields[match.group(1)] = match.group(2)
    return fields


def wrong_type(value):
    """A JSON value of another type than `value`'s."""
    if isinstance(value, bool):
        return "true"
    if isinstance(value, (int, float)):
        return "not a number"
    if isinstance(value, str):
        return 12345
    return "not a list or object"


def replace_field(document, field, value):
    """Every value under the key `field`, anywhere in `document`, replaced by `value` (or by a value of
    another type when `value` is None). Returns how many were replaced."""
    count = 0
    if isinstance(document, dict):
        for key in list(document):
            if key == field:
                document[key] = wrong_type(document[key]) if value is None else value
                count += 1
            else:
                count += replace_field(document[key], field, value)
    elif isinstance(document, list):
        for element in document:
            count += replace_field(element, field, value)
    return count


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "Kestrel"

    def log_message(self, *args):
        pass

    @property
    def stand_in(self):
        return self.server.stand_in

    def setup(self):
        # The TLS handshake runs here, on the request's own thread, so that a client that stalls in
        # it holds up no other.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def do_GET(self):
        self.handle_request()

    def do_HEAD(self):
        self.handle_request()

    def do_POST(self):
        self.handle_request()

    def do_DELETE(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()

    # The request's parts.
    def handle_request(self):
        url = urllib.parse.urlsplit(self.path)
        self.raw_path = url.path
        self.pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        # The server's query names are case-insensitive, as the real server's are.
        self.query = {k.lower(): v for k, v in self.pairs}
        length = int(self.headers.get("Content-Length", "0") or "0")
        self.body = self.rfile.read(length) if length > 0 else b""
        self.fault = None
        if url.path.startswith("/__stand-in/"):
            return self.control(url.path[len("/__stand-in/"):])
        base = self.stand_in.base_path
        path = url.path
        if base:
            if path != base and not path.startswith(base + "/"):
                self.record()
                return self.send(404, b"")
            path = path[len(base):] or "/"
        self.route_path = path
        self.fault = self.stand_in.take_fault(self.command, path)
        self.record()
        try:
            if self.fault and self.fault["kind"] == "delay":
                time.sleep(float(self.fault.get("seconds", 5)))
            if self.fault and self.fault["kind"] == "status":
                raise Reply(int(self.fault.get("status", 500)), self.fault.get("body", ""),
                            self.fault.get("contentType", "text/plain; charset=utf-8"), self.fault.get("headers", []))
            if self.fault and self.fault["kind"] == "notJSON":
                raise Reply(200, self.fault.get("body", "<html><body>Not JSON</body></html>"), "application/json")
            self.route(path)
        except Reply as reply:
            self.send(reply.status, reply.body, reply.content_type, reply.headers)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def record(self):
        entry = {"method": self.command, "path": self.raw_path,
                 "query": sorted([k, v] for k, v in self.pairs),
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "body": self.body.decode("utf-8", "replace"),
                 "scheme": "https" if self.stand_in.tls_port and self.server_port() == self.stand_in.tls_port else "http",
                 "fault": self.fault["kind"] if self.fault else None}
        self.stand_in.record(entry)

    def server_port(self):
        return self.connection.getsockname()[1]

    # Answers.
    def send(self, status, data, content_type="text/plain; charset=utf-8", headers=()):
        if status in (204, 304) or self.command == "HEAD":
            body = b""
        else:
            body = data
        if self.fault and self.fault["kind"] == "cut" and self.command != "HEAD":
            return self.send_cut(status, data, content_type, headers)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data) if self.command == "HEAD" else len(body)))
        self.end_headers()
        for i in range(0, len(body), CHUNK):
            self.wfile.write(body[i:i + CHUNK])

    def send_cut(self, status, data, content_type, headers):
        """Announces the whole body, sends part of it and closes the connection."""
        cut = int(self.fault.get("bytes", len(data) // 2))
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[:cut])
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send_json(self, value, status=200):
        if self.fault and self.fault["kind"] == "wrongType":
            replace_field(value, self.fault.get("field") or "Id", self.fault.get("value"))
        self.send(status, json.dumps(value).encode(), "application/json; charset=utf-8")

    def send_file(self, path, content_type):
        with open(path, "rb") as f:
            data = f.read()
        self.send(200, data, content_type, [("Cache-Control", "public")])

    # Authorisation.
    def authorization(self):
        return parse_authorization(self.headers.get("Authorization"))

    def token(self):
        fields = self.authorization() or {}
        return (fields.get("Token") or self.headers.get("X-Emby-Token") or self.query.get("api_key")
                or self.query.get("apikey"))

    def user(self):
        """The signed-in user of the request, or a 401."""
        token = self.token()
        with self.stand_in.library.lock:
            user_id = self.stand_in.library.tokens.get(token) if token is not None else None
        if user_id is None:
            raise Reply(401, b"")
        return user_id

    def client_fields(self):
        fields = self.authorization()
        if not fields or not all(fields.get(k) for k in ("Client", "Device", "DeviceId", "Version")):
            raise Reply(400, "The MediaBrowser authorization needs Client, Device, DeviceId and Version.")
        return fields

    def json_body(self):
        try:
            value = json.loads(self.body or b"null")
        except ValueError:
            raise Reply(400, "The request body is not JSON.")
        if not isinstance(value, dict):
            raise Reply(400, "The request body is not a JSON object.")
        return {k.lower(): v for k, v in value.items()}

    # Routes. Path words compare without case, as the real server's routes do.
    def route(self, path):
        parts = [urllib.parse.unquote(p) for p in path.strip("/").split("/")] if path.strip("/") else []
        lower = [p.lower() for p in parts]
        method = self.command if self.command != "HEAD" else "GET"
        library = self.stand_in.library

        def at(*words):
            return len(lower) == len(words) and all(w is None or w == l for w, l in zip(words, lower))

        if method == "GET" and at("system", "info", "public"):
            return self.send_json({k: v for k, v in library.server.items()})
        if at("system", "ping"):
            return self.send(200, b'"Jellyfin Server"', "application/json")
        if method == "GET" and at("quickconnect", "enabled"):
            return self.send_json(library.quick_connect_enabled)
        if method == "POST" and at("quickconnect", "initiate"):
            return self.quick_connect_initiate()
        if method == "GET" and at("quickconnect", "connect"):
            return self.quick_connect_state()
        if method == "POST" and at("quickconnect", "authorize"):
            return self.quick_connect_authorize()
        if method == "POST" and at("users", "authenticatebyname"):
            return self.sign_in_by_name()
        if method == "POST" and at("users", "authenticatewithquickconnect"):
            return self.sign_in_with_quick_connect()
        if method == "GET" and at("items", None, "images", None) or method == "GET" and at("items", None, "images", None, None):
            return self.image(parts[1], lower[3])

        user_id = self.user()
        if method == "GET" and at("users", "me"):
            with library.lock:
                return self.send_json(library.user_dto(user_id))
        if method == "GET" and at("userviews"):
            with library.lock:
                views = [library.shown(i, user_id, "") for i in library.ordered(library.views)]
            return self.send_json(page(views))
        if method == "GET" and (at("items") or at("users", None, "items")):
            return self.item_query(user_id)
        if method == "GET" and at("items", "latest"):
            return self.latest(user_id)
        if method == "GET" and (at("items", None) or at("users", None, "items", None)):
            return self.single_item(user_id, parts[-1])
        if method == "GET" and at("shows", "nextup"):
            return self.next_up(user_id)
        if method == "GET" and at("shows", None, "seasons"):
            return self.children(user_id, parts[1], "Season")
        if method == "GET" and at("shows", None, "episodes"):
            return self.children(user_id, parts[1], "Episode")
        if method == "GET" and at("useritems", "resume"):
            return self.resume(user_id)
        if method == "GET" and at("search", "hints"):
            return self.search_hints(user_id)
        if method == "GET" and at("persons"):
            return self.persons(user_id)
        if method == "GET" and at("mediasegments", None):
            return self.media_segments(parts[1])
        if method == "POST" and at("items", None, "playbackinfo"):
            return self.playback_info(user_id, parts[1])
        if method == "GET" and at("videos", None, "stream") or method == "GET" and at("videos", None, "stream.mp4"):
            return self.stream(parts[1])
        if method == "GET" and at("videos", None, None, "subtitles", None, None, None):
            return self.subtitle(parts[1], parts[2], parts[4], parts[6])
        if method == "POST" and at("videos", None, "subtitles"):
            return self.upload_subtitle(parts[1])
        if method == "DELETE" and at("videos", "activeencodings"):
            with library.lock:
                library.play_sessions.discard(self.query.get("playsessionid"))
            return self.send(204, b"")
        if method == "GET" and at("videos", None, "trickplay", None, None):
            return self.trickplay(parts[1], parts[3], parts[4])
        if method == "GET" and at("videos", None, None):
            return self.hls(parts[1], parts[2])
        if method == "POST" and lower[:2] == ["sessions", "playing"] and len(lower) <= 3:
            return self.playback_report(user_id, lower[2] if len(lower) == 3 else "start")
        if method in ("POST", "DELETE") and (at("userplayeditems", None) or at("userfavoriteitems", None)
                                             or at("useritems", None, "rating")):
            return self.mark(user_id, lower[0], parts[1], method)
        raise Reply(404, b"")

    # Sign-in and Quick Connect.
    def sign_in_by_name(self):
        self.client_fields()
        body = self.json_body()
        library = self.stand_in.library
        with library.lock:
            user = library.user_by_name(str(body.get("username", "")))
            if user is None or user.get("Password", "") != body.get("pw"):
                raise Reply(401, "Error processing request.")
            return self.send_json(library.auth_result(user["Id"]))

    def quick_connect_initiate(self):
        self.client_fields()
        library = self.stand_in.library
        with library.lock:
            if not library.quick_connect_enabled:
                raise Reply(401, "Quick connect is disabled")
            state = {"Code": "%06d" % secrets.randbelow(1000000), "Secret": secrets.token_hex(32),
                     "Authenticated": False, "DeviceId": self.authorization()["DeviceId"]}
            library.quick[state["Secret"]] = state
            return self.send_json(self.quick_state(state))

    @staticmethod
    def quick_state(state):
        return {k: v for k, v in state.items() if k != "UserId"}

    def quick_connect_state(self):
        library = self.stand_in.library
        with library.lock:
            state = library.quick.get(self.query.get("secret", ""))
            if state is None:
                raise Reply(404, "Unknown secret")
            return self.send_json(self.quick_state(state))

    def quick_connect_authorize(self):
        user_id = self.user()
        library = self.stand_in.library
        with library.lock:
            state = next((s for s in library.quick.values() if s["Code"] == self.query.get("code")), None)
            if state is None:
                raise Reply(404, "Unknown Quick Connect code")
            state["Authenticated"] = True
            state["UserId"] = self.query.get("userid") or user_id
        return self.send_json(True)

    def sign_in_with_quick_connect(self):
        self.client_fields()
        body = self.json_body()
        library = self.stand_in.library
        with library.lock:
            state = library.quick.get(str(body.get("secret", "")))
            if state is None or not state["Authenticated"]:
                raise Reply(401, "Quick Connect request not authorized")
            del library.quick[state["Secret"]]
            return self.send_json(library.auth_result(state["UserId"]))

    # Library queries.
    def item_query(self, user_id):
        q = self.query
        library = self.stand_in.library
        with library.lock:
            candidates = library.ordered()
            parent = q.get("parentid")
            recursive = q.get("recursive", "false").lower() == "true"
            if parent:
                def under(item):
                    p = item.get("ParentId")
                    while p:
                        if p == parent:
                            return True
                        if not recursive:
                            return False
                        p = library.items.get(p, {}).get("ParentId")
                    return False
                candidates = [i for i in candidates if under(i)]
            elif not recursive:
                candidates = [i for i in candidates if i["Id"] in library.views]
            candidates = [i for i in candidates if i["Type"] != "Person" or q.get("includeitemtypes") == "Person"]
            if q.get("includeitemtypes"):
                types = {t.lower() for t in q["includeitemtypes"].split(",")}
                candidates = [i for i in candidates if i["Type"].lower() in types]
            if "searchterm" in q:
                term = q["searchterm"].lower()
                candidates = [i for i in candidates if term in i.get("Name", "").lower()]
            if q.get("personids"):
                people = set(q["personids"].split(","))
                candidates = [i for i in candidates if people & {p.get("Id") for p in i.get("People", [])}]
            for name in (q.get("filters") or "").split(","):
                candidates = self.filtered(candidates, name, user_id)
            data = library.user_data.get(user_id, {})
            for name in reversed((q.get("sortby") or "").split(",") if q.get("sortby") else []):
                candidates = sorted(candidates, key=lambda i: sort_key(name, i, data.get(i["Id"], {})),
                                    reverse=q.get("sortorder", "Ascending").lower().startswith("desc"))
            total = len(candidates)
            start = int(q.get("startindex", "0") or "0")
            chosen = candidates[start:]
            if q.get("limit"):
                chosen = chosen[:int(q["limit"])]
            shown = [library.shown(i, user_id, q.get("fields")) for i in chosen]
        return self.send_json({"Items": shown, "TotalRecordCount": total, "StartIndex": start})

    def filtered(self, items, name, user_id):
        data = self.stand_in.library.user_data.get(user_id, {})
        name = name.strip().lower()
        tests = {"isplayed": lambda d: d.get("Played", False), "isunplayed": lambda d: not d.get("Played", False),
                 "isfavorite": lambda d: d.get("IsFavorite", False),
                 "isresumable": lambda d: d.get("PlaybackPositionTicks", 0) > 0}
        if name in tests:
            return [i for i in items if tests[name](data.get(i["Id"], {}))]
        if name == "isfolder":
            return [i for i in items if i.get("IsFolder")]
        if name == "isnotfolder":
            return [i for i in items if not i.get("IsFolder")]
        return items

    def single_item(self, user_id, item_id):
        library = self.stand_in.library
        with library.lock:
            item = library.items.get(item_id)
            if item is None:
                raise Reply(404, b"")
            shown = library.shown(item, user_id, self.query.get("fields"))
        return self.send_json(shown)

    def latest(self, user_id):
        library = self.stand_in.library
        parent = self.query.get("parentid")
        with library.lock:
            items = [i for i in library.ordered() if i["Type"] in ("Movie", "Series")
                     and (not parent or i.get("ParentId") == parent)]
            items.sort(key=lambda i: i.get("DateCreated") or "", reverse=True)
            items = items[:int(self.query.get("limit", "20"))]
            return self.send_json([library.shown(i, user_id, self.query.get("fields")) for i in items])

    def children(self, user_id, series_id, kind):
        library = self.stand_in.library
        with library.lock:
            if series_id not in library.items:
                raise Reply(404, b"")
            items = [i for i in library.ordered() if i["Type"] == kind and i.get("SeriesId") == series_id]
            if kind == "Episode" and self.query.get("seasonid"):
                items = [i for i in items if i.get("SeasonId") == self.query["seasonid"]]
            items.sort(key=lambda i: (i.get("ParentIndexNumber", 0), i.get("IndexNumber", 0)))
            return self.send_json(page([library.shown(i, user_id, self.query.get("fields")) for i in items]))

    def next_up(self, user_id):
        """The episode after each series' latest played one."""
        library = self.stand_in.library
        with library.lock:
            data = library.user_data.get(user_id, {})
            found = []
            for series in [i for i in library.ordered() if i["Type"] == "Series"]:
                episodes = sorted((i for i in library.ordered() if i["Type"] == "Episode" and i.get("SeriesId") == series["Id"]),
                                  key=lambda i: (i.get("ParentIndexNumber", 0), i.get("IndexNumber", 0)))
                played = [n for n, e in enumerate(episodes) if data.get(e["Id"], {}).get("Played")]
                if played and played[-1] + 1 < len(episodes):
                    found.append(episodes[played[-1] + 1])
            found = found[:int(self.query.get("limit", "20"))]
            return self.send_json(page([library.shown(i, user_id, self.query.get("fields")) for i in found]))

    def resume(self, user_id):
        library = self.stand_in.library
        with library.lock:
            data = library.user_data.get(user_id, {})
            items = [i for i in library.ordered() if not i.get("IsFolder")
                     and data.get(i["Id"], {}).get("PlaybackPositionTicks", 0) > 0 and not data[i["Id"]].get("Played")]
            items.sort(key=lambda i: data[i["Id"]].get("LastPlayedDate") or "", reverse=True)
            items = items[:int(self.query.get("limit", "20"))]
            return self.send_json(page([library.shown(i, user_id, self.query.get("fields")) for i in items]))

    def search_hints(self, user_id):
        library = self.stand_in.library
        term = self.query.get("searchterm", "").lower()
        with library.lock:
            hints = []
            for item in library.ordered():
                if item["Type"] in ("CollectionFolder", "Season") or term not in item.get("Name", "").lower():
                    continue
                if item["Type"] == "Person" and self.query.get("includepeople", "true") != "true":
                    continue
                if item["Type"] != "Person" and self.query.get("includemedia", "true") != "true":
                    continue
                hint = {"Id": item["Id"], "ItemId": item["Id"], "Name": item["Name"], "Type": item["Type"],
                        "MatchedTerm": term}
                for key in ("ProductionYear", "SeriesName"):
                    if key in item:
                        hint["Series" if key == "SeriesName" else key] = item[key]
                if "Primary" in item.get("ImageTags", {}):
                    hint["PrimaryImageTag"] = item["ImageTags"]["Primary"]
                hints.append(hint)
            total = len(hints)
            hints = hints[:int(self.query.get("limit", "20"))]
        return self.send_json({"SearchHints": hints, "TotalRecordCount": total})

    def persons(self, user_id):
        library = self.stand_in.library
        term = self.query.get("searchterm", "").lower()
        with library.lock:
            people = [i for i in library.ordered() if i["Type"] == "Person" and term in i["Name"].lower()]
            people = people[:int(self.query.get("limit", "20"))]
            return self.send_json(page([library.shown(i, user_id, "") for i in people]))

    def media_segments(self, item_id):
        library = self.stand_in.library
        if item_id not in library.items:
            raise Reply(404, b"")
        segments = [dict(s, ItemId=item_id, Id="%s-%d" % (item_id, n))
                    for n, s in enumerate(library.segments.get(item_id, []))]
        return self.send_json(page(segments))

    # Playback.
    def playback_info(self, user_id, item_id):
        library = self.stand_in.library
        body = self.json_body()
        with library.lock:
            item = library.items.get(item_id)
            if item is None or not item.get("MediaSources"):
                raise Reply(404, b"")
            wanted = body.get("mediasourceid")
            sources = [s for s in item["MediaSources"] if not wanted or s.get("Id") == wanted]
            if not sources:
                return self.send_json({"MediaSources": [], "ErrorCode": "NoCompatibleStream"})
            play_session = secrets.token_hex(16)
            library.play_sessions.add(play_session)
            token = self.token()
        profile = body.get("deviceprofile") or {}
        transcoding = (profile.get("TranscodingProfiles") or [{}])[0] if isinstance(profile, dict) else {}
        container = "mp4" if transcoding.get("Container") == "mp4" else "ts"
        offered = []
        for source in sources:
            offered_source = copy.deepcopy(source)
            if body.get("enabletranscoding", True):
                query = [("DeviceId", (self.authorization() or {}).get("DeviceId", "")),
                         ("MediaSourceId", source["Id"]), ("PlaySessionId", play_session),
                         ("SegmentContainer", container), ("VideoCodec", "h264"), ("AudioCodec", "aac"),
                         ("api_key", token)]
                offered_source["TranscodingUrl"] = "/videos/%s/master.m3u8?%s" % (item_id, urllib.parse.urlencode(query))
                offered_source["TranscodingSubProtocol"] = "hls"
                offered_source["TranscodingContainer"] = container
            if self.fault and self.fault["kind"] in ("foreignTranscodingUrl", "fileUrl"):
                offered_source["TranscodingUrl"] = self.foreign(offered_source.get("TranscodingUrl", "/"))
            offered.append(offered_source)
        return self.send_json({"MediaSources": offered, "PlaySessionId": play_session})

    def foreign(self, address):
        """`address` (a path with its query) moved to the fault's other origin, or a file: URL."""
        if self.fault["kind"] == "fileUrl":
            return self.fault.get("url", "file:///etc/passwd")
        return (self.fault.get("origin") or "http://other-host.invalid") + address

    def source_file(self, item_id):
        library = self.stand_in.library
        item = library.items.get(item_id)
        if item is None or not item.get("MediaSources"):
            raise Reply(404, b"")
        source_id = self.query.get("mediasourceid") or item["MediaSources"][0]["Id"]
        if not any(s.get("Id") == source_id for s in item["MediaSources"]):
            raise Reply(404, b"")
        return library.media_file(source_id)

    def stream(self, item_id):
        """The file with single byte ranges, an entity tag, If-Match and If-Range."""
        library = self.stand_in.library
        name = self.source_file(item_id)
        with library.lock:
            if self.fault and self.fault["kind"] == "changeETag":
                library.etag_generation[name] = library.etag_generation.get(name, 0) + 1
            etag = library.etag(name)
        path = os.path.join(library.media, name)
        size = os.path.getsize(path)

        def data(first=0, last=size - 1):
            # Only the range asked for is read: benchmarks serve files of hundreds of MiB.
            with open(path, "rb") as f:
                f.seek(first)
                return f.read(last - first + 1)

        headers = [("ETag", etag), ("Accept-Ranges", "bytes"), ("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")]
        if_match = self.headers.get("If-Match")
        if if_match and if_match.strip() != "*" and etag not in [t.strip() for t in if_match.split(",")]:
            raise Reply(412, b"")
        wanted = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        if if_range and if_range.strip() != etag:
            wanted = None
        if self.fault and self.fault["kind"] == "fullInsteadOfRange":
            wanted = None
        span = self.byte_range(wanted, size) if wanted else None
        if span == "unsatisfiable":
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            for header in headers:
                self.send_header(*header)
            self.end_headers()
            return
        if span is None:
            return self.send(200, data(), "video/mp4", headers)
        start, end = span
        headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end, size)))
        self.send(206, data(start, end), "video/mp4", headers)

    @staticmethod
    def byte_range(text, size):
        """(first, last) of a single "bytes=" range, "unsatisfiable", or None to answer the whole file
        (a malformed header or several ranges)."""
        match = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", text)
        if not match or match.group(1) == match.group(2) == "":
            return None
        first, last = match.groups()
        if first == "":
            length = int(last)
            if length == 0:
                return "unsatisfiable"
            return (max(0, size - length), size - 1)
        start = int(first)
        end = min(int(last), size - 1) if last else size - 1
        if last and int(last) < start:
            return None
        if start >= size:
            return "unsatisfiable"
        return (start, end)

    def hls(self, item_id, name):
        """The HLS master and media playlists and their segments, in the form the query's
        SegmentContainer names (mp4: fMP4 segments; otherwise MPEG-TS)."""
        library = self.stand_in.library
        self.source_file(item_id)
        folder = os.path.join(library.media, "hls-fmp4" if self.query.get("segmentcontainer") == "mp4" else "hls-ts")
        query = urllib.parse.urlsplit(self.path).query
        suffix = "?" + query if query else ""
        if name.lower() == "master.m3u8":
            text = open(os.path.join(folder, "master.m3u8")).read()
            text = text.replace("\nmain.m3u8", "\nmain.m3u8" + suffix)
            return self.send(200, text.encode(), "application/vnd.apple.mpegurl")
        if name.lower() == "main.m3u8":
            lines = open(os.path.join(folder, "main.m3u8")).read().split("\n")
            out, first = [], True
            for line in lines:
                if line.startswith("#EXT-X-MAP:URI="):
                    line = '#EXT-X-MAP:URI="%s%s"' % (line[len('#EXT-X-MAP:URI="'):-1], suffix)
                elif line and not line.startswith("#"):
                    line += suffix
                    if first and self.fault and self.fault["kind"] in ("foreignSegmentUrl", "fileUrl"):
                        line = self.foreign(self.route_path.rsplit("/", 1)[0] + "/" + line)
                    first = False
                out.append(line)
            return self.send(200, "\n".join(out).encode(), "application/vnd.apple.mpegurl")
        path = os.path.join(folder, name)
        if "/" in name or name.startswith(".") or not os.path.isfile(path):
            raise Reply(404, b"")
        return self.send_file(path, "video/mp4" if name.endswith((".mp4", ".m4s")) else "video/mp2t")

    def subtitle(self, item_id, source_id, index, name):
        library = self.stand_in.library
        item = library.items.get(item_id)
        if item is None or not index.isdigit():
            raise Reply(404, b"")
        with library.lock:
            text = library.uploaded.get((item_id, int(index)))
        if text is None:
            stored = library.subtitles.get(source_id, {}).get(int(index))
            if stored is None:
                raise Reply(404, b"")
            text = open(os.path.join(library.media, stored), encoding="utf-8").read()
        if name.lower().endswith(".vtt"):
            cues = text.replace("\r\n", "\n").strip("\n")
            cues = re.sub(r"(\d\d:\d\d:\d\d),(\d\d\d)", r"\1.\2", cues)
            return self.send(200, ("WEBVTT\n\n" + cues + "\n").encode(), "text/vtt; charset=utf-8")
        return self.send(200, text.encode(), "application/x-subrip; charset=utf-8")

    def upload_subtitle(self, item_id):
        library = self.stand_in.library
        body = self.json_body()
        try:
            text = base64.b64decode(str(body.get("data", "")), validate=True).decode("utf-8")
        except ValueError:
            raise Reply(400, "Data is not Base64 of UTF-8 text.")
        with library.lock:
            item = library.items.get(item_id)
            if item is None or not item.get("MediaSources"):
                raise Reply(404, b"")
            source = item["MediaSources"][0]
            streams = source.setdefault("MediaStreams", [])
            index = max((s.get("Index", -1) for s in streams), default=-1) + 1
            streams.append({"Index": index, "Type": "Subtitle", "Codec": str(body.get("format", "srt")).lower(),
                            "Language": body.get("language"), "IsForced": bool(body.get("isforced")),
                            "IsHearingImpaired": bool(body.get("ishearingimpaired")), "IsExternal": True})
            library.uploaded[(item_id, index)] = text
        return self.send(204, b"")

    def trickplay(self, item_id, width, name):
        library = self.stand_in.library
        self.source_file(item_id)
        path = os.path.join(library.media, "trickplay", width, name)
        if not width.isdigit() or not re.fullmatch(r"\d+\.jpg", name) or not os.path.isfile(path):
            raise Reply(404, b"")
        return self.send_file(path, "image/jpeg")

    def image(self, item_id, kind):
        library = self.stand_in.library
        item = library.items.get(item_id)
        if item is None or kind not in IMAGE_FILES:
            raise Reply(404, b"")
        has = item.get("BackdropImageTags") if kind == "backdrop" else kind.capitalize() in item.get("ImageTags", {})
        if not has:
            raise Reply(404, b"")
        # A logo is its title's own wordmark; the other kinds share one picture.
        name = "person.png" if item["Type"] == "Person" else IMAGE_FILES[kind].format(id=item_id)
        return self.send_file(os.path.join(library.media, "images", name), "image/png")

    # Reports and marks.
    def playback_report(self, user_id, kind):
        body = self.json_body()
        library = self.stand_in.library
        item_id = body.get("itemid")
        with library.lock:
            if item_id not in library.items:
                raise Reply(400, "ItemId names no item.")
            if kind in ("progress", "stopped") and isinstance(body.get("positionticks"), int):
                data = library.data_of(user_id, item_id)
                data["PlaybackPositionTicks"] = body["positionticks"]
                runtime = library.items[item_id].get("RunTimeTicks")
                if runtime:
                    data["PlayedPercentage"] = 100.0 * body["positionticks"] / runtime
        return self.send(204, b"")

    def mark(self, user_id, kind, item_id, method):
        library = self.stand_in.library
        with library.lock:
            if item_id not in library.items:
                raise Reply(404, b"")
            data = library.data_of(user_id, item_id)
            if kind == "userplayeditems":
                data["Played"] = method == "POST"
                if method == "POST":
                    data["PlayCount"] = data.get("PlayCount", 0) + 1
                    data["PlaybackPositionTicks"] = 0
            elif kind == "userfavoriteitems":
                data["IsFavorite"] = method == "POST"
            elif method == "DELETE":
                data.pop("Likes", None)
            else:
                data["Likes"] = self.query.get("likes", "").lower() == "true"
            answer = dict(data, Key=item_id, ItemId=item_id)
        return self.send_json(answer)

    # The control interface.
    def control(self, name):
        if self.client_address[0] != "127.0.0.1":
            return self.send(403, b"")
        server = self.stand_in
        method = self.command
        try:
            body = json.loads(self.body or b"{}")
        except ValueError:
            return self.send(400, b"not JSON")
        library = server.library
        if name == "requests" and method == "GET":
            with server.lock:
                return self.send(200, json.dumps(server.requests).encode(), "application/json")
        if name == "requests" and method == "DELETE":
            with server.lock:
                server.requests.clear()
            return self.send(204, b"")
        if name == "users" and method == "POST":
            with library.lock:
                user = {"Id": body.get("Id") or secrets.token_hex(16), "Name": body["Name"],
                        "Password": body.get("Password", "")}
                if "Configuration" in body:
                    user["Configuration"] = body["Configuration"]
                library.users[user["Id"]] = user
            return self.send(200, json.dumps({"Id": user["Id"]}).encode(), "application/json")
        if name == "tokens" and method == "POST":
            with library.lock:
                if body.get("UserId") not in library.users:
                    return self.send(400, b"no such user")
                library.tokens[body["Token"]] = body["UserId"]
            return self.send(204, b"")
        if name == "quick-connect" and method == "POST":
            with library.lock:
                if "Enabled" in body:
                    library.quick_connect_enabled = bool(body["Enabled"])
                if "Code" in body:
                    state = next((s for s in library.quick.values() if s["Code"] == body["Code"]), None)
                    if state is None or body.get("UserId") not in library.users:
                        return self.send(404, b"no such code or user")
                    state["Authenticated"] = True
                    state["UserId"] = body["UserId"]
            return self.send(204, b"")
        if name == "faults" and method == "POST":
            if body.get("kind") not in FAULT_KINDS or not isinstance(body.get("path"), str):
                return self.send(400, b"a fault needs a path pattern and a known kind")
            with server.lock:
                server.faults.append(body)
            return self.send(204, b"")
        if name == "faults" and method == "DELETE":
            with server.lock:
                server.faults.clear()
            return self.send(204, b"")
        if name == "discovery" and method == "POST":
            with server.lock:
                server.discovery_answers = body.get("Answers")
            return self.send(204, b"")
        return self.send(404, b"")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are what the faults script


class StandIn:
    """What the plain and the TLS listener share: the library, the records and the faults."""

    def __init__(self, library, base_path):
        self.library = library
        self.base_path = base_path.rstrip("/")
        self.lock = threading.Lock()
        self.requests = []
        self.faults = []  # {"path", "kind", "method"?, "times"?, ...}, first match wins
        self.discovery_answers = None
        self.tls_port = None

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def take_fault(self, method, path):
        with self.lock:
            for fault in self.faults:
                if fault.get("method", method) != method or not fnmatch.fnmatchcase(path, fault["path"]):
                    continue
                if "times" in fault:
                    if fault["times"] <= 0:
                        continue
                    fault["times"] -= 1
                return dict(fault)
        return None

    def listen(self, context=None, address="127.0.0.1"):
        server = Server((address, 0), Handler)
        server.stand_in = self
        if context is not None:
            server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    def discovery(self, port, address):
        """Answers the discovery question with the server's address, id and name (or with the
        answers the control interface set), on 127.0.0.1 only."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("127.0.0.1", port))

        def serve():
            while True:
                data, sender = sock.recvfrom(4096)
                self.record({"method": "DISCOVER", "path": "", "query": [], "headers": [],
                             "body": data.decode("utf-8", "replace"), "scheme": "udp", "fault": None})
                if data != DISCOVERY_QUESTION:
                    continue
                with self.lock:
                    answers = self.discovery_answers
                if answers is None:
                    server = self.library.server
                    answers = [json.dumps({"Address": address, "Id": server["Id"], "Name": server["ServerName"],
                                           "EndpointAddress": None})]
                for answer in answers:
                    sock.sendto(answer.encode(), sender)

        threading.Thread(target=serve, daemon=True).start()
        return sock.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--base-path", default="")
    parser.add_argument("--discovery-port", type=int)
    parser.add_argument("--private-address")
    args = parser.parse_args()
    with open(args.library, encoding="utf-8") as f:
        library = Library(json.load(f), args.media)
    stand_in = StandIn(library, args.base_path)
    plain = stand_in.listen()
    ports = {"http": plain.server_address[1]}
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*args.tls)
        secure = stand_in.listen(context)
        stand_in.tls_port = ports["https"] = secure.server_address[1]
    if args.private_address:
        # Plain HTTP on a private test network's address as well, for a peer there (a renderer
        # fetching the title); the control interface still answers loopback only.
        ports["private"] = stand_in.listen(address=args.private_address).server_address[1]
    if args.discovery_port is not None:
        address = "http://127.0.0.1:%d%s" % (ports["http"], stand_in.base_path)
        ports["discovery"] = stand_in.discovery(args.discovery_port, address)
    print(json.dumps(ports), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
