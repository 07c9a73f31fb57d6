#!/usr/bin/env bash
# The model from the hub to a dictation, as a new user's Tamsel takes it: a stand-in for the published
# Qwen3-ASR-0.6B (tools/published_checkpoint.py, the published layout and shapes, whose decoder writes
# "hello world") served by the hub's loopback stand-in (platform/http/testing/hub_stand_in.py, large
# files through its content host), fetched by `Tamsel model fetch` into a private cache (checked, linked),
# made a pack by the converter, installed and chosen in a private data and settings tree; then
# scripts/dictate dictates one sentence on the simulated desktop with that pack, and the field's text
# is the engine's. Everything lives in one private folder, removed at the end.
#   hub_model_dictation.sh [ARGUMENTS FOR scripts/dictate...]   (TAMSEL_BUILD_DIR names the build folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${TAMSEL_BUILD_DIR:-build}")
work=$(mktemp -d /tmp/tamsel-hub-road-XXXXXX)
hub=
trap '[ -n "$hub" ] && kill "$hub" 2>/dev/null; rm -rf "$work"' EXIT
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

private=(env HF_HOME="$work/hf" HF_HUB_CACHE= HUGGINGFACE_HUB_CACHE= HF_TOKEN= HF_HUB_OFFLINE=
         HF_ENDPOINT="https://127.0.0.1:$port" CURL_CA_BUNDLE="$work/server/hub.crt" NO_PROXY='*' no_proxy='*'
         XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config")
fetched=$("${private[@]}" "$build/bin/Tamsel" model fetch 2>&1) || die "model fetch failed: $fetched"
echo "$fetched" | grep -q '^Downloading Qwen/Qwen3-ASR-0.6B · 100%' || die "no progress to 100%: $fetched"
line=$(echo "$fetched" | grep '^Made the pack ') || die "no pack made: $fetched"
pack=${line#Made the pack }
pack=${pack% (qwen3-asr-0.6b). Tamsel dictates with it from its next start.}
[ -f "$pack/model.safetensors" ] || die "no pack at $pack: $fetched"
# The large files came through the content host, as the public hub sends them.
grep -q '"/cdn/' "$work/server/requests.jsonl" || die "no request reached the content host"
listed=$("${private[@]}" "$build/bin/Tamsel" model list 2>&1)
echo "$listed" | grep -q '^  Qwen/Qwen3-ASR-0.6B  ' || die "the cache does not list the model: $listed"

echo "hub model dictation: $pack"
TAMSEL_BUILD_DIR=$build bash scripts/dictate --pack "$pack" "$@"
