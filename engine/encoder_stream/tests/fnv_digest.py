# FNV-1a 64 of the little-endian float32 bytes of the test's mel block, written as the trace writes it.
import numpy as np

block = np.zeros((128, 100), dtype=np.float32)
for b in range(128):
    for f in range(60):
        block[b, f] = np.float32(0.25) * np.float32((b * 7 + f) % 23) - np.float32(1.5)
h = 0xCBF29CE484222325
for byte in block.astype("<f4").tobytes():
    h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
print(format(h, "x"))
