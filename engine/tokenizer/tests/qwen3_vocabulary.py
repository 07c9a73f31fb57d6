#!/usr/bin/env python3
"""Derives vocab.json and merges.txt, the tokenizer's vocabulary directory, from the Qwen3
tokenizer.json that the npm package ships.

usage: qwen3_vocabulary.py TOKENIZER_JSON OUTPUT_FOLDER
"""
import json
import os
import sys


def main():
    source, folder = sys.argv[1], sys.argv[2]
    with open(source, encoding="utf-8") as f:
        model = json.load(f)["model"]
    if model.get("type") != "BPE":
        sys.exit(f"{source}: not a BPE model")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vocab.json"), "w", encoding="utf-8") as f:
        json.dump(model["vocab"], f, ensure_ascii=False)
    with open(os.path.join(folder, "merges.txt"), "w", encoding="utf-8") as f:
        f.write("#version: 0.2\n")
        for merge in model["merges"]:
            # Newer files list merges as pairs, older ones as "first second" lines.
            f.write((merge if isinstance(merge, str) else " ".join(merge)) + "\n")


if __name__ == "__main__":
    main()
