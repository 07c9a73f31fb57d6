#!/usr/bin/env bash
# A new user's first start, from the hub to a dictation: an empty model cache and no pack, setup not
# done, and the hub's loopback stand-in (platform/http/testing/hub_stand_in.py, large files through its
# content host) serving a stand-in for the published Qwen3-ASR-0.6B (tools/published_checkpoint.py,
# whose decoder writes "hello world") as HF_ENDPOINT. scripts/dictate --first-start starts Tamsel on the
# simulated desktop: its first load finds no model, the setup's download fetches the model by itself,
# checks and converts it, installs and loads the pack, and the sentence is dictated with it. Everything
# lives in one private folder, removed at the end.
#   first_start_dictation.sh [ARGUMENTS FOR scripts/dictate...]   (TAMSEL_BUILD_DIR names the build folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${TAMSEL_BUILD_DIR:-build}")
work=$(mktemp -d /tmp/tamsel-first-start-XXXXXX)
hub= bus=
# A server that has ended already must not end the trap (set -e) before the folder goes.
trap '[ -z "$hub" ] || kill "$hub" 2>/dev/null || true; [ -z "$bus" ] || kill "$bus" 2>/dev/null || true; rm -rf "$work"' EXIT
die() {
  echo "first start dictation: $1" >&2
  exit 1
}

"${TAMSEL_PYTHON:-/usr/bin/python3}" tools/published_checkpoint.py "$work/published" >/dev/null || die "the checkpoint was not written"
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

# A private session bus, on which this Tamsel is the session's instance (and its keyring is the file one).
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
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus.address")

export HF_HOME="$work/hf" HF_HUB_CACHE= HUGGINGFACE_HUB_CACHE= HF_TOKEN= HF_TOKEN_PATH= HF_HUB_OFFLINE= \
  HF_ENDPOINT="https://127.0.0.1:$port" CURL_CA_BUNDLE="$work/server/hub.crt" NO_PROXY='*' no_proxy='*'
TAMSEL_BUILD_DIR=$build bash scripts/dictate --first-start "$@"
# The model came from the stand-in, its large files through the content host.
grep -q '"/api/models/Qwen/Qwen3-ASR-0.6B/revision/main"' "$work/server/requests.jsonl" || die "the hub was not asked"
grep -q '"/cdn/' "$work/server/requests.jsonl" || die "no request reached the content host"
[ -n "$(ls -A "$HF_HOME/hub/models--Qwen--Qwen3-ASR-0.6B/snapshots" 2>/dev/null)" ] || die "no snapshot in the cache"
