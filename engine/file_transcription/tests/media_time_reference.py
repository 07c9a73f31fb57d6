"""The media-time test's reference: exact rational results with fractions.Fraction.

Reads lines "add|sub|cmp a_value a_timescale b_value b_timescale", "conv value timescale to" and
"scale value timescale by over" from the file named by argv[1]; prints per line the canonical
"numerator denominator", "-1"/"0"/"1" for cmp, or "none" when the result does not fit a signed
64-bit value over a timescale of at most 2^31 - 1 (conversions: a 64-bit value).
"""
import sys
from fractions import Fraction

INT64 = (-(1 << 63), (1 << 63) - 1)


def canonical(x):
    if not (INT64[0] <= x.numerator <= INT64[1]) or x.denominator > (1 << 31) - 1:
        return "none"
    return f"{x.numerator} {x.denominator}"


def rounded(x):
    """Nearest integer, halves away from zero."""
    magnitude = abs(x)
    whole = int(magnitude + Fraction(1, 2))  # floor of |x| + 1/2
    return whole if x >= 0 else -whole


for line in open(sys.argv[1]):
    op, *n = line.split()
    n = list(map(int, n))
    if op in ("add", "sub", "cmp"):
        a, b = Fraction(n[0], n[1]), Fraction(n[2], n[3])
        if op == "cmp":
            print((a > b) - (a < b))
        else:
            print(canonical(a + b if op == "add" else a - b))
    elif op == "conv":
        value = rounded(Fraction(n[0], n[1]) * n[2])
        print(value if INT64[0] <= value <= INT64[1] else "none")
    elif op == "scale":
        print(canonical(Fraction(n[0], n[1]) * n[2] / n[3]))
