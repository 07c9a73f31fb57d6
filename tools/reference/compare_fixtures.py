#!/usr/bin/env python3
"""Compares a fresh run of fixtures.py with the tree's fixtures, within what another kind of CPU may
change: torch's kernels round differently from one instruction set to another, so a float may move by a
few of its last bits, and tokens whose logits tie exactly may be listed in another order. Everything
else must be the same: the clips, the checkpoints and the features' shape byte for byte, every id and
every greedy token.

usage: compare_fixtures.py FRESH TREE

Bounds: a value within BOUND times the larger of 1 and its magnitude, with BOUND 1e-5 in a float32 file
(torch's float32 moved by under 4e-7 between two CPUs) and 2^-6, two bfloat16 steps, in a bfloat16 file
(one step seen). Ids listed beside logits (top_ids with top_logits, step_ids with step_logits) are
compared by token: each token's logit within the bound, and a token that only one side lists may lie no
further above the other side's last logit than the bound (it crossed the list's end). Prints each difference (at most 20) and exits 1 when there is one.
"""
import json
import math
import os
import struct
import sys

FLOAT32_BOUND = 1e-5
BFLOAT16_BOUND = 2.0 ** -6
SHOWN = 20


class Differences:
    def __init__(self):
        self.lines = []

    def add(self, where, what):
        self.lines.append(f"{where}: {what}")


def close(a, b, bound):
    return math.isclose(a, b, rel_tol=bound, abs_tol=bound)


def compare_ranked(where, fresh_ids, fresh_logits, tree_ids, tree_logits, bound, out):
    """The largest logits' ids: each id's logit within the bound of the tree's, and an id on one side
    only no further above the other side's last logit than the bound (it may have crossed that line)."""
    if not (len(fresh_ids) == len(fresh_logits) == len(tree_ids) == len(tree_logits)) or not tree_ids:
        out.add(where, f"{len(fresh_ids)} ids beside {len(fresh_logits)} logits, the tree has {len(tree_ids)} "
                       f"beside {len(tree_logits)}")
        return
    fresh = dict(zip(fresh_ids, fresh_logits))
    tree = dict(zip(tree_ids, tree_logits))
    for token in tree_ids + [t for t in fresh_ids if t not in tree]:
        if token in fresh and token in tree:
            if not close(fresh[token], tree[token], bound):
                out.add(where, f"token {token}'s logit is {fresh[token]!r}, the tree has {tree[token]!r}")
                return
        else:
            logit, line = (tree[token], fresh_logits[-1]) if token in tree else (fresh[token], tree_logits[-1])
            if logit > line and not close(logit, line, bound):
                side = "the tree" if token in tree else "the fresh run"
                out.add(where, f"token {token} (logit {logit!r}) is listed by {side} alone, above the other's last "
                               f"logit {line!r}")
                return


def compare_json(where, fresh, tree, bound, out):
    if isinstance(tree, dict):
        if not isinstance(fresh, dict) or fresh.keys() != tree.keys():
            out.add(where, "other keys than the tree's")
            return
        for key in tree:
            logits = key[:-4] + "_logits"
            if key.endswith("_ids") and logits in tree:
                if not isinstance(fresh.get(key), list) or not isinstance(fresh.get(logits), list):
                    out.add(f"{where}.{key}", "not a list of ids beside its logits")
                    continue
                # One list of ids per step (step_ids) or one list (top_ids).
                if tree[key] and isinstance(tree[key][0], list):
                    if not (len(fresh[key]) == len(fresh[logits]) == len(tree[key])):
                        out.add(f"{where}.{key}", "another number of steps")
                        continue
                    for i in range(len(tree[key])):
                        compare_ranked(f"{where}.{key}[{i}]", fresh[key][i], fresh[logits][i], tree[key][i],
                                       tree[logits][i], bound, out)
                else:
                    compare_ranked(f"{where}.{key}", fresh[key], fresh[logits], tree[key], tree[logits], bound, out)
            else:
                compare_json(f"{where}.{key}", fresh[key], tree[key], bound, out)
    elif isinstance(tree, list):
        if not isinstance(fresh, list) or len(fresh) != len(tree):
            out.add(where, "a list of another length than the tree's")
            return
        for i, (f, t) in enumerate(zip(fresh, tree)):
            compare_json(f"{where}[{i}]", f, t, bound, out)
    elif isinstance(tree, float):
        if not isinstance(fresh, (int, float)) or not close(float(fresh), tree, bound):
            out.add(where, f"{fresh!r}, the tree has {tree!r}")
    elif fresh != tree or type(fresh) is not type(tree):
        out.add(where, f"{fresh!r}, the tree has {tree!r}")


def compare_floats(where, fresh, tree, out):
    if len(fresh) != len(tree) or len(tree) % 4:
        out.add(where, f"{len(fresh)} bytes, the tree has {len(tree)}")
        return
    count = len(tree) // 4
    a = struct.unpack(f"<{count}f", fresh)
    b = struct.unpack(f"<{count}f", tree)
    for i, (x, y) in enumerate(zip(a, b)):
        if not close(x, y, FLOAT32_BOUND):
            out.add(where, f"value {i} is {x!r}, the tree has {y!r}")
            return


def files(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def compare(fresh_root, tree_root):
    out = Differences()
    fresh_files, tree_files = files(fresh_root), files(tree_root)
    for name in sorted(fresh_files ^ tree_files):
        out.add(name, "only in the fresh run" if name in fresh_files else "only in the tree")
    for name in sorted(fresh_files & tree_files):
        with open(os.path.join(fresh_root, name), "rb") as f:
            fresh = f.read()
        with open(os.path.join(tree_root, name), "rb") as f:
            tree = f.read()
        if fresh == tree:
            continue
        if name.endswith(".f32"):
            compare_floats(name, fresh, tree, out)
        elif name.endswith(".json") and os.path.dirname(name) == "":
            bound = BFLOAT16_BOUND if ".bfloat16." in name else FLOAT32_BOUND
            try:
                compare_json(name, json.loads(fresh), json.loads(tree), bound, out)
            except ValueError as error:
                out.add(name, f"not JSON: {error}")
        else:
            out.add(name, "differs byte for byte")
    return out.lines


def main(argv):
    if len(argv) != 3:
        print("usage: compare_fixtures.py FRESH TREE", file=sys.stderr)
        return 2
    lines = compare(argv[1], argv[2])
    for line in lines[:SHOWN]:
        print(line, file=sys.stderr)
    if len(lines) > SHOWN:
        print(f"… and {len(lines) - SHOWN} more", file=sys.stderr)
    return 1 if lines else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
