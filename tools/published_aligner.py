#!/usr/bin/env python3
"""Writes a stand-in for the published forced aligner (Qwen/Qwen3-ForcedAligner-0.6B) into a Hugging Face
cache, as the Hugging Face command-line tool leaves it: hub/models--Qwen--Qwen3-ForcedAligner-0.6B with
refs/main, blobs/ and a snapshot of links to them.

The snapshot holds the published layout as the official code (qwen-asr 0.0.6) builds the model: a
Qwen3ASRForConditionalGeneration whose thinker has the audio tower under "thinker.audio_tower." (1024 wide,
24 layers, as the 1.7B's), the text model under "thinker.model." (1024 wide, 28 layers, a vocabulary of
152064 rows) and, since its thinker's model type names the forced aligner, an untied head of classify_num
(5000) outputs, "thinker.lm_head.weight"; every tensor bfloat16, in one model.safetensors. config.json
carries what the official classes read of it (the timestamp marker's id and its 80 ms step at the top, the
thinker's model type, classify_num and the towers' widths); vocab.json and merges.txt are the Qwen3
vocabulary from $TAMSEL_TEST_DATA. No trained weights exist here: every tensor is zero and left as a hole
of its file (about 1.8 GB that cost almost no disk), so every stamp is 0 s.

usage: published_aligner.py HF_HOME [--tokenizer JSON]
"""
import argparse
import json
import math
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "testing"))
sys.path.insert(0, HERE)
import default_pack  # noqa: E402
import published_checkpoint as published  # noqa: E402
from safetensors_file import write_entries  # noqa: E402

REPO = "Qwen/Qwen3-ForcedAligner-0.6B"
REVISION = "00000000000000000000000000000000a119e600"
HIDDEN, LAYERS, HEADS, KV_HEADS, HEAD_DIM, INTERMEDIATE, VOCAB = 1024, 28, 16, 8, 128, 3072, 152064
ENC_MEL, ENC_D, ENC_HEADS, ENC_LAYERS, ENC_FFN, ENC_CONV = 128, 1024, 16, 24, 4096, 480
CLASSES, TIMESTAMP_ID, STEP_MS = 5000, 151705, 80


def config():
    return {
        "architectures": ["Qwen3ASRForConditionalGeneration"],
        "model_type": "qwen3_asr",
        "timestamp_token_id": TIMESTAMP_ID,
        "timestamp_segment_time": STEP_MS,
        "thinker_config": {
            "model_type": "qwen3_forced_aligner",
            "classify_num": CLASSES,
            "audio_token_id": 151676,
            "audio_start_token_id": 151669,
            "text_config": {"hidden_size": HIDDEN, "num_hidden_layers": LAYERS, "num_attention_heads": HEADS,
                            "num_key_value_heads": KV_HEADS, "head_dim": HEAD_DIM, "intermediate_size": INTERMEDIATE,
                            "vocab_size": VOCAB, "tie_word_embeddings": False, "rms_norm_eps": 1e-06,
                            "rope_theta": 1000000, "hidden_act": "silu",
                            # The official rotary embedding reads its sections here (it has no default for
                            # the dictionary): plain RoPE, since audio and text rows share one position.
                            "rope_scaling": {"rope_type": "default", "mrope_section": [24, 20, 20], "interleaved": True}},
            "audio_config": {"num_mel_bins": ENC_MEL, "d_model": ENC_D, "encoder_attention_heads": ENC_HEADS,
                             "encoder_layers": ENC_LAYERS, "encoder_ffn_dim": ENC_FFN, "downsample_hidden_size": ENC_CONV,
                             "output_dim": HIDDEN, "n_window": 50, "n_window_infer": 800},
        },
    }


def main():
    parser = argparse.ArgumentParser(description="Writes a stand-in for the published forced aligner.")
    parser.add_argument("hf_home", help="the cache root (HF_HOME); the repository goes under its hub/")
    parser.add_argument("--tokenizer", default=default_pack.default_tokenizer(), help="the Qwen3 tokenizer.json")
    args = parser.parse_args()
    if not os.path.isfile(args.tokenizer):
        sys.exit(f"published aligner: no Qwen3 tokenizer at {args.tokenizer} (scripts/setup installs it)")
    folder = published.repository(os.path.join(os.path.abspath(args.hf_home), "hub"), REPO, REVISION)
    with tempfile.TemporaryDirectory() as words:
        default_pack.write_vocabulary(args.tokenizer, words)
        for name in ["vocab.json", "merges.txt"]:
            with open(os.path.join(words, name), encoding="utf-8") as f:
                published.write_blob(folder, name, published.text_writer(f.read()), REVISION)
    widths = {"HIDDEN": HIDDEN, "LAYERS": LAYERS, "HEADS": HEADS, "KV_HEADS": KV_HEADS, "HEAD_DIM": HEAD_DIM,
              "INTERMEDIATE": INTERMEDIATE, "VOCAB": VOCAB, "ENC_MEL": ENC_MEL, "ENC_D": ENC_D,
              "ENC_HEADS": ENC_HEADS, "ENC_LAYERS": ENC_LAYERS, "ENC_FFN": ENC_FFN, "ENC_CONV": ENC_CONV}
    entries = {name: ("BF16", shape, 2 * math.prod(shape), lambda: None)
               for name, shape in published.layout(widths, head_rows=CLASSES)}
    published.write_blob(folder, "model.safetensors", lambda path: write_entries(path, entries, {"format": "pt"}), REVISION)
    published.write_blob(folder, "config.json", published.text_writer(json.dumps(config(), indent=2)), REVISION)
    print(f"published aligner: wrote {REPO} under {folder}", file=sys.stderr)


if __name__ == "__main__":
    main()
