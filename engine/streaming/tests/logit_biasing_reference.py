#!/usr/bin/python3
"""Reference for the decision biases, written from their rules with numpy: for every case "caseN" (its
settings and rows as JSON in the metadata) the biased logits the C++ test computed must equal the logits
plus, in order, the header ban, the script bias, the name mask, the tag mask and the logit bias, each added
in float32 as the engine adds them (so the two agree exactly).

    /usr/bin/python3 logit_biasing_reference.py case.safetensors
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "testing"))
import safetensors_file  # noqa: E402

HEADER, MARKER, ENDS = 11528, 151704, (151643, 151645)


def dense(pairs, vocab, fill=0.0):
    v = np.full(vocab, fill, dtype=np.float32)
    for t, value in pairs:
        if t < vocab:
            v[t] = value
    return v


def expected(logits, c):
    vocab = logits.shape[-1]
    x = logits.reshape(-1, vocab).astype(np.float32)
    committed, ahead, prefix = c["committed"], c["ahead"], c["taskPrefix"]

    def token(q):
        if 0 <= q < len(committed):
            return committed[q]
        if q >= len(committed) and q - len(committed) < len(ahead):
            return ahead[q - len(committed)]
        if q == -1 and prefix:
            return prefix[-1]
        return None

    def is_open(p):
        before = [o for o in c["openings"] if o <= p]
        if not before or p - before[-1] > 7:
            return False
        return all(token(q) != MARKER for q in range(before[-1], p))

    if c["singleHeader"] and committed:
        x = x + dense([(HEADER, -np.inf)], vocab)
    if c["script"]:
        x = x + dense(c["script"], vocab)
    if c["names"] and c["openings"]:
        rows = range(c["deciding"], c["deciding"] + x.shape[0])
        names = np.array([1.0 if is_open(p) and token(p - 1) == HEADER else 0.0 for p in rows], dtype=np.float32)
        mask = dense([(t, 0.0) for t in c["names"]], vocab, -10000.0)
        if names.all():
            x = x + mask
        elif names.any():
            x = x + mask * names[:, None]
        if prefix and prefix[-1] == HEADER:
            tags = np.array([1.0 if p >= 1 and is_open(p - 1) and is_open(p) and token(p - 2) == HEADER else 0.0
                             for p in rows], dtype=np.float32)
            if tags.any():
                x = x + dense([(t, -10000.0) for t in ENDS], vocab) * tags[:, None]
    if c["bias"] and (c["biasTokens"] is None or len(committed) < c["biasTokens"]):
        x = x + dense(c["bias"], vocab)
    return x.reshape(logits.shape)


def main():
    arrays, meta = safetensors_file.read_safetensors(sys.argv[1])
    failed = False
    for name in sorted(k for k in meta if k.startswith("case")):
        want = expected(arrays[name + ".logits"], json.loads(meta[name]))
        got = arrays[name + ".biased"]
        same = got.shape == want.shape and np.array_equal(got, want)
        changed = int((want != arrays[name + ".logits"]).sum())
        print(f"{name}: {'equal' if same else 'DIFFERENT'} ({changed} entries biased)")
        failed |= not same
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
