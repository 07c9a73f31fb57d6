#!/usr/bin/env bash
# The main job's dictation with no pack chosen: a stand-in for the published Qwen3-ASR-0.6B checkpoint
# (tools/published_checkpoint.py, whose decoder writes "hello world") in a private Hugging Face cache
# named by HF_HOME, removed at the end. Arguments go to scripts/dictate.
set -euo pipefail
cd "$(dirname "$0")/../.."
cache=$(mktemp -d /tmp/tamsel-hf-XXXXXX)
trap 'rm -rf "$cache"' EXIT
"${TAMSEL_PYTHON:-/usr/bin/python3}" tools/published_checkpoint.py "$cache"
HF_HOME=$cache HF_HUB_CACHE= HUGGINGFACE_HUB_CACHE= bash scripts/dictate --checkpoint "$@"
