# Sourced by the hub road's end-to-end scripts (hub_model_dictation.sh, first_start_dictation.sh), from
# the repository root, after they set `name` (their messages' prefix) and `work_prefix`: one private
# folder ($work, removed at the exit with the servers), `die`, the hub's loopback stand-in serving the
# published 0.6B's stand-in, and a private session bus.
build=$(realpath "${TAMSEL_BUILD_DIR:-build}")
work=$(mktemp -d "/tmp/$work_prefix-XXXXXX")
hub= bus=
# A server that has ended already must not end the trap (set -e) before the folder goes.
trap '[ -z "$hub" ] || kill "$hub" 2>/dev/null || true; [ -z "$bus" ] || kill "$bus" 2>/dev/null || true; rm -rf "$work"' EXIT
die() {
  echo "$name: $1" >&2
  exit 1
}

# The road holds the published stand-in, its download and a pack at once (about 3.4 GB with the pack's
# room checked before it is made). On a disk with less free the fetch rightly refuses, which proves
# nothing of the road: the run says so and ends as skipped (77).
need_room() {
  local need=3500 free
  free=$(df --output=avail -BM /tmp | tail -n 1 | tr -dc 0-9)
  [ "$free" -ge "$need" ] || { echo "$name: skipped: needs $need MB free in /tmp, has $free MB" >&2; exit 77; }
}

# The stand-in for the published Qwen3-ASR-0.6B (tools/published_checkpoint.py, the published layout and
# shapes, whose decoder writes "hello world") served by platform/http/testing/hub_stand_in.py over TLS,
# large files through its content host; sets `port` (the certificate is $work/server/hub.crt, the
# requests' log $work/server/requests.jsonl).
serve_published_model() {
  need_room
  "${TAMSEL_PYTHON:-/usr/bin/python3}" tools/published_checkpoint.py "$work/published" >/dev/null || die "the checkpoint was not written"
  local snapshot
  snapshot=$(echo "$work"/published/hub/models--Qwen--Qwen3-ASR-0.6B/snapshots/*)
  mkdir -p "$work/repos/Qwen" "$work/server"
  ln -s "$snapshot" "$work/repos/Qwen/Qwen3-ASR-0.6B"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=hub \
    -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout "$work/server/hub.key" -out "$work/server/hub.crt" \
    >/dev/null 2>&1 || die "openssl made no certificate"
  /usr/bin/python3 platform/http/testing/hub_stand_in.py --root "$work/repos" --cert "$work/server/hub.crt" \
    --key "$work/server/hub.key" --log "$work/server/requests.jsonl" >"$work/server/port" &
  hub=$!
  for _ in $(seq 300); do
    [ -s "$work/server/port" ] && break
    sleep 0.1
  done
  port=$(head -n 1 "$work/server/port")
  [ -n "$port" ] || die "the hub stand-in did not start"
}

# A private session bus, on which this run's Tamsel is the session's instance (and its keyring the file
# one); exports DBUS_SESSION_BUS_ADDRESS.
start_private_bus() {
  printf '%s\n' "<busconfig><type>session</type><listen>unix:path=$work/bus</listen><auth>EXTERNAL</auth>" \
    '<policy context="default"><allow user="*"/><allow send_destination="*" eavesdrop="true"/>' \
    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' \
    >"$work/bus.conf"
  dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=1 >"$work/bus.address" &
  bus=$!
  for _ in $(seq 100); do
    [ -s "$work/bus.address" ] && break
    sleep 0.1
  done
  [ -s "$work/bus.address" ] || die "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")
  export DBUS_SESSION_BUS_ADDRESS
}
