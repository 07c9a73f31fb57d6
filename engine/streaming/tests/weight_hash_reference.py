"""Word-wise FNV-1a of each file's bytes: little-endian 64-bit words, then the tail bytes one at a time.

Prints one lower-case hexadecimal hash per file named on the command line."""
import sys

import numpy as np

PRIME, MASK = 0x100000001B3, (1 << 64) - 1

for path in sys.argv[1:]:
    data = open(path, "rb").read()
    whole = len(data) // 8 * 8
    value = 0xCBF29CE484222325
    for word in np.frombuffer(data[:whole], dtype="<u8").tolist():
        value = ((value ^ word) * PRIME) & MASK
    for byte in data[whole:]:
        value = ((value ^ byte) * PRIME) & MASK
    print(f"{value:x}")
