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
name="first start dictation" work_prefix=tamsel-first-start
source app/tests/hub_road.sh
serve_published_model
start_private_bus

export HF_HOME="$work/hf" HF_HUB_CACHE= HUGGINGFACE_HUB_CACHE= HF_TOKEN= HF_TOKEN_PATH= HF_HUB_OFFLINE= \
  HF_ENDPOINT="https://127.0.0.1:$port" CURL_CA_BUNDLE="$work/server/hub.crt" NO_PROXY='*' no_proxy='*'
TAMSEL_BUILD_DIR=$build bash scripts/dictate --first-start "$@"
# The model came from the stand-in, its large files through the content host.
grep -q '"/api/models/Qwen/Qwen3-ASR-0.6B/revision/main"' "$work/server/requests.jsonl" || die "the hub was not asked"
grep -q '"/cdn/' "$work/server/requests.jsonl" || die "no request reached the content host"
[ -n "$(ls -A "$HF_HOME/hub/models--Qwen--Qwen3-ASR-0.6B/snapshots" 2>/dev/null)" ] || die "no snapshot in the cache"
