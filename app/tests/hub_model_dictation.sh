#!/usr/bin/env bash
# The model from the hub to a dictation, as a new user's Tamsel takes it: a stand-in for the published
# Qwen3-ASR-0.6B (tools/published_checkpoint.py, the published layout and shapes, whose decoder writes
# "hello world") served by the hub's loopback stand-in (platform/http/testing/hub_stand_in.py, large
# files through its content host), fetched by `Tamsel model fetch` into a private cache (checked, linked),
# made a pack by the converter, installed and chosen in a private data and settings tree, where no
# Tamsel runs (so it is taken at the next start). Then, on a private session bus, scripts/dictate starts
# Tamsel on the simulated desktop with the default pack; once it has loaded, `Tamsel model fetch` runs
# beside it (hub_model_switch.sh), installs the pack into the run's own tree and tells the running
# Tamsel, which switches to it, and the sentence is dictated with that pack: the field's text is the
# engine's. Everything lives in one private folder, removed at the end.
#   hub_model_dictation.sh [ARGUMENTS FOR scripts/dictate...]   (TAMSEL_BUILD_DIR names the build folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${TAMSEL_BUILD_DIR:-build}")
work=$(mktemp -d /tmp/tamsel-hub-road-XXXXXX)
hub= bus=
# A server that has ended already must not end the trap (set -e) before the folder goes.
trap '[ -z "$hub" ] || kill "$hub" 2>/dev/null || true; [ -z "$bus" ] || kill "$bus" 2>/dev/null || true; rm -rf "$work"' EXIT
die() {
  echo "hub model dictation: $1" >&2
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

hub_env=(HF_HOME="$work/hf" HF_HUB_CACHE= HUGGINGFACE_HUB_CACHE= HF_TOKEN= HF_HUB_OFFLINE=
         HF_ENDPOINT="https://127.0.0.1:$port" CURL_CA_BUNDLE="$work/server/hub.crt" NO_PROXY='*' no_proxy='*')
private=(env "${hub_env[@]}" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus)
fetched=$("${private[@]}" "$build/bin/Tamsel" model fetch 2>&1) || die "model fetch failed: $fetched"
echo "$fetched" | grep -q '^Downloading Qwen/Qwen3-ASR-0.6B · 100%' || die "no progress to 100%: $fetched"
line=$(echo "$fetched" | grep '^Made the pack ') || die "no pack made: $fetched"
pack=${line#Made the pack }
# No Tamsel runs: the pack waits for the next start.
pack=${pack% (qwen3-asr-0.6b). Tamsel dictates with it from its next start.}
[ -f "$pack/model.safetensors" ] || die "no pack at $pack: $fetched"
# The large files came through the content host, as the public hub sends them.
grep -q '"/cdn/' "$work/server/requests.jsonl" || die "no request reached the content host"
listed=$("${private[@]}" "$build/bin/Tamsel" model list 2>&1)
echo "$listed" | grep -q '^  Qwen/Qwen3-ASR-0.6B  ' || die "the cache does not list the model: $listed"

# A private session bus, on which the dictation's Tamsel is the session's instance.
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

# Once the default pack has loaded, in the dictation's own tree: the fetch finds the files in the
# cache and makes the pack there, and the running Tamsel switches to it before the key is pressed.
printf -v switch '%q ' bash "$PWD/app/tests/hub_model_switch.sh" "$(basename "$pack")" env "${hub_env[@]}" \
  "$build/bin/Tamsel" model fetch
echo "hub model dictation: $pack, then fetched beside the running Tamsel"
TAMSEL_BUILD_DIR=$build bash scripts/dictate --once-loaded "$switch" "$@"
