"""torch reference of the frame upscaler: writes random upscaler weights (34 convolutions of few
channels, the last with 48) and an image, enlarges the image in one pass with conv2d, PReLU, pixel
shuffle, the nearest-neighbour residual and clip, and writes the result as raw float32.

  frame_upscaler_reference.py <folder> <height> <width>
writes <folder>/upscaler.safetensors (weights [out, kh, kw, in], channels last), <folder>/image.f32
(H × W × 3) and <folder>/expected.f32 (4H × 4W × 3).
"""
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../../tools/testing"))
from safetensors_file import write_safetensors  # noqa: E402

folder, H, W = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(5)
channels = [3] + [6] * 33 + [48]
tensors, convs, slopes = {}, [], []
index = 0
for i in range(34):
    cin, cout = channels[i], channels[i + 1]
    w = (rng.standard_normal((cout, cin, 3, 3)) * (0.6 / np.sqrt(cin * 9))).astype(np.float32)
    b = (rng.standard_normal(cout) * 0.05).astype(np.float32)
    tensors[f"body.{index}.weight"] = np.ascontiguousarray(w.transpose(0, 2, 3, 1))
    tensors[f"body.{index}.bias"] = b
    convs.append((torch.from_numpy(w), torch.from_numpy(b)))
    index += 1
    if i < 33:
        s = (rng.uniform(0.0, 0.3, cout)).astype(np.float32)
        tensors[f"body.{index}.weight"] = s
        slopes.append(torch.from_numpy(s))
        index += 1
write_safetensors(os.path.join(folder, "upscaler.safetensors"), tensors)

image = rng.uniform(0, 1, (H, W, 3)).astype(np.float32)
image.tofile(os.path.join(folder, "image.f32"))
x = torch.from_numpy(image).permute(2, 0, 1)[None]
h = x
with torch.no_grad():
    for i, (w, b) in enumerate(convs):
        h = torch.nn.functional.conv2d(h, w, b, padding=1)
        if i < len(slopes):
            h = torch.nn.functional.prelu(h, slopes[i])
    h = torch.nn.functional.pixel_shuffle(h, 4)
    h = h + torch.nn.functional.interpolate(x, scale_factor=4, mode="nearest")
    h = h.clamp(0, 1)
h[0].permute(1, 2, 0).contiguous().numpy().astype(np.float32).tofile(os.path.join(folder, "expected.f32"))
