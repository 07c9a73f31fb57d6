"""The fixture library of the media server stand-in (media_server_stand_in.py) and the state that
requests change: tokens, user data, Quick Connect requests, play sessions and uploaded subtitles.
README.md in this folder describes the fixture's format."""
import copy
import hashlib
import os
import secrets
import threading

CHUNK = 64 * 1024
# Item keys the server fills in only when a query's "fields" names them.
OPTIONAL_FIELDS = {"overview", "genres", "taglines", "people", "chapters", "mediasources", "mediastreams",
                   "trickplay", "productionlocations", "providerids", "childcount"}

class Library:
    """The fixture library and the state that requests change (tokens, user data, Quick Connect,
    play sessions, uploaded subtitles). Guarded by one lock."""

    def __init__(self, fixture, media):
        self.lock = threading.Lock()
        self.media = media
        self.server = fixture["server"]
        self.quick_connect_enabled = fixture.get("quickConnect", True)
        self.users = {u["Id"]: u for u in fixture["users"]}
        self.views = fixture.get("views", [])
        self.items = {i["Id"]: i for i in fixture["items"]}
        self.order = [i["Id"] for i in fixture["items"]]
        self.user_data = copy.deepcopy(fixture.get("userData", {}))
        self.segments = fixture.get("segments", {})
        self.subtitles = {source: {int(k): v for k, v in tracks.items()}
                          for source, tracks in fixture.get("subtitles", {}).items()}
        self.uploaded = {}  # (item id, stream index) -> subtitle text
        self.source_media = fixture.get("media", {})
        self.tokens = {}  # token -> user id
        self.quick = {}  # secret -> {"Code", "Secret", "Authenticated", "UserId"}
        self.play_sessions = set()
        self.etag_generation = {}  # file name -> how often its entity tag changed
        self.digests = {}  # file name -> the start of its SHA-256

    # Users and tokens.
    def user_by_name(self, name):
        return next((u for u in self.users.values() if u["Name"].lower() == name.lower()), None)

    def issue_token(self, user_id):
        token = secrets.token_hex(16)
        self.tokens[token] = user_id
        return token

    def auth_result(self, user_id):
        user = self.users[user_id]
        token = self.issue_token(user_id)
        return {"User": self.user_dto(user_id), "AccessToken": token, "ServerId": self.server["Id"],
                "SessionInfo": {"UserId": user_id, "UserName": user["Name"]}}

    def user_dto(self, user_id):
        user = self.users[user_id]
        dto = {"Id": user["Id"], "Name": user["Name"], "ServerId": self.server["Id"], "HasPassword": True}
        if "Configuration" in user:
            dto["Configuration"] = user["Configuration"]
        return dto

    # Items as the server shows them to a user.
    def data_of(self, user_id, item_id):
        return self.user_data.setdefault(user_id, {}).setdefault(item_id, {})

    def shown(self, item, user_id, fields):
        wanted = {f.strip().lower() for f in fields.split(",")} if fields else set()
        shown = {k: v for k, v in item.items() if k.lower() not in OPTIONAL_FIELDS or k.lower() in wanted}
        data = self.user_data.get(user_id, {}).get(item["Id"], {})
        user_data = {"PlaybackPositionTicks": 0, "PlayCount": 0, "IsFavorite": False, "Played": False,
                     "Key": item["Id"], "ItemId": item["Id"]}
        user_data.update(data)
        shown["UserData"] = user_data
        shown["ServerId"] = self.server["Id"]
        if "mediastreams" in wanted and "MediaStreams" not in item and item.get("MediaSources"):
            shown["MediaStreams"] = item["MediaSources"][0].get("MediaStreams", [])
        return copy.deepcopy(shown)

    def ordered(self, ids=None):
        chosen = self.order if ids is None else ids
        return [self.items[i] for i in chosen if i in self.items]

    def media_file(self, source_id):
        return self.source_media.get(source_id, "title.mp4")

    def etag(self, name):
        """The file's strong entity tag: the start of its SHA-256, and how often a fault changed it."""
        if name not in self.digests:
            digest = hashlib.sha256()
            with open(os.path.join(self.media, name), "rb") as f:
                for block in iter(lambda: f.read(CHUNK), b""):
                    digest.update(block)
            self.digests[name] = digest.hexdigest()[:16]
        generation = self.etag_generation.get(name, 0)
        return '"%s%s"' % (self.digests[name], "-%d" % generation if generation else "")


def page(items, start=0):
    return {"Items": items, "TotalRecordCount": len(items), "StartIndex": start}


def sort_key(name, item, user_data):
    key = name.lower()
    if key in ("sortname", "name"):
        return (item.get("SortName") or item.get("Name") or "").lower()
    if key == "datecreated":
        return item.get("DateCreated") or ""
    if key == "premieredate":
        return item.get("PremiereDate") or ""
    if key == "productionyear":
        return item.get("ProductionYear") or 0
    if key == "communityrating":
        return item.get("CommunityRating") or 0
    if key == "runtime":
        return item.get("RunTimeTicks") or 0
    if key == "dateplayed":
        return user_data.get("LastPlayedDate") or ""
    return (item.get("SortName") or item.get("Name") or "").lower()
