"""Torch reference of a pause row: vector + ln(max(seconds, 0.001)) * duration, in float64.

usage: pause_row_reference.py VECTOR.f32 DURATION.f32 SECONDS.f64 OUT.f32
SECONDS holds one pause length per row; OUT gets one row per length, as little-endian float32.
"""
import sys

import numpy as np
import torch

vector = torch.from_numpy(np.fromfile(sys.argv[1], dtype="<f4").astype(np.float64))
duration = torch.from_numpy(np.fromfile(sys.argv[2], dtype="<f4").astype(np.float64))
seconds = torch.from_numpy(np.fromfile(sys.argv[3], dtype="<f8"))
rows = vector[None, :] + torch.log(torch.clamp(seconds, min=0.001))[:, None] * duration[None, :]
rows.numpy().astype("<f4").tofile(sys.argv[4])
