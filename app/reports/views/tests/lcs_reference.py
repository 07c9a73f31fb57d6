#!/usr/bin/env python3
"""Reads cases from a file, two lines each (old words, new words, split on spaces), and prints the
length of their longest common subsequence of words, one line per case: the independent check of
the report window's word diff."""
import sys


def lcs(a, b):
    # The plain prefix recurrence, row by row (the diff under test fills suffixes from the end).
    prev = [0] * (len(b) + 1)
    for x in a:
        cur = [0]
        for j, y in enumerate(b):
            cur.append(prev[j] + 1 if x == y else max(prev[j + 1], cur[j]))
        prev = cur
    return prev[-1]


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.read().split("\n")
    for i in range(0, len(lines) - 1, 2):
        print(lcs(lines[i].split(), lines[i + 1].split()))


if __name__ == "__main__":
    main()
