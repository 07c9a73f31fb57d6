#!/usr/bin/env python3
"""Independent reference for the indicator's seeding: FNV-1a 64 of texts, SplitMix64 outputs and
the entrance and escape direction sets drawn from a seed.

  variation_reference.py --texts T... --seeds S...
prints "fnv <hash>" per text, then per seed "splitmix <4 outputs>" and "entrance"/"escape" with the
seven fields (x y z distance bend depthBend phase) of each of the three profiles, floats in repr.
"""
import argparse
import math

MASK = (1 << 64) - 1


def fnv1a64(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & MASK
    return h


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):
        return (self.next() >> 11) * 2.0 ** -53


def direction_set(rng, entrance):
    base = 2 * math.pi * rng.uniform()
    out = []
    for i in range(3):
        angle = base + i * 2 * math.pi / 3 + (rng.uniform() - 0.5) * 0.46
        z = (rng.uniform() - 0.5) * (1.25 if entrance else 0.95)
        distance = (8.5 if entrance else 12.5) + 4.5 * rng.uniform()
        bend = (rng.uniform() - 0.5) * (5.5 if entrance else 6.5)
        depth_bend = (rng.uniform() - 0.5) * (5.0 if entrance else 5.5)
        phase = 2 * math.pi * rng.uniform()
        out += [math.cos(angle), math.sin(angle), z, distance, bend, depth_bend, phase]
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--texts", nargs="*", default=[])
    parser.add_argument("--seeds", nargs="*", type=int, default=[])
    args = parser.parse_args()
    for text in args.texts:
        print("fnv", fnv1a64(text.encode("utf-8")))
    for seed in args.seeds:
        rng = SplitMix64(seed)
        print("splitmix", *[rng.next() for _ in range(4)])
        rng = SplitMix64(seed)
        print("entrance", *map(repr, direction_set(rng, True)))
        print("escape", *map(repr, direction_set(rng, False)))


if __name__ == "__main__":
    main()
