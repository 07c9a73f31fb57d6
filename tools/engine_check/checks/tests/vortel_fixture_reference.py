#!/usr/bin/env python3
"""Writes a Vortel fixture from numpy float32 arithmetic, independently of the engine.

usage: vortel_fixture_reference.py GROUPS_BIN OUT_DIR

GROUPS_BIN holds groups taken from a pack: per group a JSON-free record of 64 code bytes and three
little-endian float32 (scale, mean_q, mean_x); GROUPS_BIN.json lists their locations. The script appends
groups of its own (not in the pack): three whose fused multiply-add result rounds to another bfloat16
than the three rounded steps (found by search), one whose weights include -0, and one whose expected +0 is written as -0.
It writes OUT_DIR/fixture.safetensors, OUT_DIR/report.json and OUT_DIR/reference.json with the counts
the checks must report. The fused reference is exact: python fractions, rounded once to float32.
"""
import json
import struct
import sys
from fractions import Fraction

import numpy as np


def bf16(values):
    u = np.asarray(values, dtype=np.float32).view(np.uint32).astype(np.uint64)
    return ((u + 0x7FFF + ((u >> 16) & 1)) >> 16).astype(np.uint16)


def unfused(codes, s, mq, mx):
    q = np.concatenate([[b & 0xF, b >> 4] for b in codes]).astype(np.float32)
    t = q - np.float32(mq)
    return (np.float32(s) * t) + np.float32(mx)


def round_f32(x):
    """The float32 nearest to the rational x (ties to even); x != 0, normal range."""
    sign = -1 if x < 0 else 1
    x = abs(x)
    e = x.numerator.bit_length() - x.denominator.bit_length()
    while Fraction(2) ** e > x:
        e -= 1
    while Fraction(2) ** (e + 1) <= x:
        e += 1
    e = max(e, -126)
    scaled = x / Fraction(2) ** (e - 23)
    m = scaled.numerator // scaled.denominator
    rest = scaled - m
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and m % 2 == 1):
        m += 1
    return np.float32(sign * m * 2.0 ** (e - 23))


def fused(codes, s, mq, mx):
    s, mq, mx = np.float32(s), np.float32(mq), np.float32(mx)
    out = []
    for b in codes:
        for q in (b & 0xF, b >> 4):
            t = np.float32(q) - mq
            exact = Fraction(float(s)) * Fraction(float(t)) + Fraction(float(mx))
            if exact == 0:
                product_negative = (np.signbit(s) != np.signbit(t))
                out.append(np.float32(-0.0) if product_negative and np.signbit(mx) and (s == 0 or t == 0) else np.float32(0.0))
            else:
                out.append(round_f32(exact))
    return np.array(out, dtype=np.float32)


def fma_groups(rng, count):
    """Random groups whose fused result rounds to another bfloat16 somewhere: a vectorised search with the
    fused value taken in float64 (the product is exact there), confirmed exactly by `fused` later."""
    n = 80000
    codes = rng.integers(0, 256, (n, 64), dtype=np.uint8)
    s = rng.normal(0, 0.02, n).astype(np.float32)
    mq = rng.uniform(4, 11, n).astype(np.float32)
    mx = rng.normal(0, 0.01, n).astype(np.float32)
    q = np.stack([codes & 15, codes >> 4], -1).reshape(n, 128).astype(np.float32)
    t = q - mq[:, None]
    near = (s[:, None].astype(np.float64) * t + mx[:, None]).astype(np.float32)
    hits = np.nonzero((bf16(s[:, None] * t + mx[:, None]) != bf16(near)).any(axis=1))[0]
    return [[codes[i].tobytes(), s[i], mq[i], mx[i]] for i in hits[:count]]


def safetensors(path, arrays):
    header, blobs, offset = {}, [], 0
    for name, (dtype, shape, data) in arrays.items():
        header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + b"".join(blobs))


def main():
    groups_bin, out = sys.argv[1], sys.argv[2]
    raw = open(groups_bin, "rb").read()
    locations = json.load(open(groups_bin + ".json"))
    groups = []
    for i in range(len(raw) // 76):
        rec = raw[i * 76:(i + 1) * 76]
        groups.append([rec[:64], *struct.unpack("<3f", rec[64:])])
    pack_groups = len(groups)
    rng = np.random.default_rng(5)
    groups += fma_groups(rng, 3)
    groups.append([bytes([0x50 + (i % 16) for i in range(64)]), -1.0, 5.0, -0.0])  # -0 where the code is 5
    groups.append([bytes([0x55] * 64), 1.0, 5.0, 0.0])  # every weight +0; one written as -0 below
    extra = len(groups) - pack_groups
    locations += [locations[0]] * extra  # inside the pack, but other bytes there

    expected = np.stack([bf16(unfused(*g)) for g in groups])
    expected[-1, 7] = 0x8000
    fused_bits = np.stack([bf16(fused(*g)) for g in groups])
    differs = fused_bits != expected
    safetensors(out + "/fixture.safetensors", {
        "codes": ("U8", [len(groups), 64], b"".join(g[0] for g in groups)),
        "expected": ("BF16", [len(groups), 128], expected.astype("<u2").tobytes()),
        "mean_q": ("F32", [len(groups), 1], np.array([g[2] for g in groups], dtype="<f4").tobytes()),
        "mean_x": ("F32", [len(groups), 1], np.array([g[3] for g in groups], dtype="<f4").tobytes()),
        "scale": ("F32", [len(groups), 1], np.array([g[1] for g in groups], dtype="<f4").tobytes()),
    })
    json.dump({"fixture": {"groups": len(groups), "locations": locations},
               "packed_sha256": "a1" * 32, "candidate_sha256": "b2" * 32}, open(out + "/report.json", "w"))
    json.dump({"groups": len(groups), "pack_groups": pack_groups,
               "negative_zeros": int((expected == 0x8000).sum()),
               "fused_exact_groups": int((~differs.any(axis=1)).sum()),
               "fused_differing": int(differs.sum())}, open(out + "/reference.json", "w"))


if __name__ == "__main__":
    main()
