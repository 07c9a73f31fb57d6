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
name="hub model dictation" work_prefix=tamsel-hub-road
source app/tests/hub_road.sh
serve_published_model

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
# The dictation makes its own pack in its own tree: this one has been checked, and its room is needed.
rm -rf "$pack"

start_private_bus

# Once the default pack has loaded, in the dictation's own tree: the fetch finds the files in the
# cache and makes the pack there, and the running Tamsel switches to it before the key is pressed.
printf -v switch '%q ' bash "$PWD/app/tests/hub_model_switch.sh" "$(basename "$pack")" env "${hub_env[@]}" \
  "$build/bin/Tamsel" model fetch
echo "hub model dictation: $pack, then fetched beside the running Tamsel"
TAMSEL_BUILD_DIR=$build bash scripts/dictate --once-loaded "$switch" "$@"
