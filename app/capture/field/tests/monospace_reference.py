"""Terminal columns of scalars by general category and block, from Python's unicodedata.

Reads hexadecimal scalars, one a line, and writes for each: 0 (Mn, Cf), 2 (a wide East Asian
block), 1 (anything else), or "-" when this Python's Unicode data has the scalar unassigned.
Emoji presentation is not in unicodedata; the caller adds it.
"""
import sys
import unicodedata

WIDE = [(0x1100, 0x115F), (0x2E80, 0xA4CF), (0xAC00, 0xD7A3), (0xF900, 0xFAFF),
        (0xFE30, 0xFE4F), (0xFF00, 0xFF60), (0xFFE0, 0xFFE6)]


def cells(scalar):
    category = unicodedata.category(chr(scalar))
    if category in ("Mn", "Cf"):
        return "0"
    if any(first <= scalar <= last for first, last in WIDE):
        return "2"
    if category == "Cn":
        return "-"
    return "1"


with open(sys.argv[1]) as source, open(sys.argv[2], "w") as out:
    for line in source:
        out.write(cells(int(line, 16)) + "\n")
