"""Writes a classifier model folder with random torch weights (GRU over 64 feature rows, its last state
joined with glob and the summed embeddings of the three context rows, a linear layer to R logits) and
the logits torch computes for one input.

usage: dunric_model_reference.py FOLDER ROWS HIDDEN EMBEDDING INPUT.f32 CTX.i32 OUT.f32
INPUT.f32: 192 feats then 2 glob; CTX.i32: the three context rows.
"""
import json
import struct
import sys

import numpy as np
import torch

folder, rows, hidden, width = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
values = np.fromfile(sys.argv[5], "<f4")
ctx = torch.from_numpy(np.fromfile(sys.argv[6], "<i4").astype(np.int64))
torch.manual_seed(11)
gru = torch.nn.GRU(3, hidden, batch_first=True)
embedding = torch.nn.Embedding(rows, width)
linear = torch.nn.Linear(hidden + 2 + width, rows)

tensors = {"gru." + k: v for k, v in gru.state_dict().items()}
tensors["embedding.weight"] = embedding.weight
tensors["linear.weight"], tensors["linear.bias"] = linear.weight, linear.bias
header, data = {}, b""
for name, t in tensors.items():
    raw = t.detach().contiguous().numpy().astype("<f4").tobytes()
    header[name] = {"dtype": "F32", "shape": list(t.shape), "data_offsets": [len(data), len(data) + len(raw)]}
    data += raw
text = json.dumps(header).encode()
with open(folder + "/weights.safetensors", "wb") as f:
    f.write(struct.pack("<Q", len(text)) + text + data)
model = {"inputs": {"feats": {"shape": [1, 64, 3], "dtype": "float32"}, "glob": {"shape": [1, 2], "dtype": "float32"},
                    "lang": {"shape": [1], "dtype": "int32"}, "ctx_rows": {"shape": [1, 3], "dtype": "int32"}},
         "outputs": {"logits": {"shape": [1, rows], "dtype": "float32"}},
         "architecture": {"type": "gru-context-linear", "hidden": hidden, "embedding": width}}
json.dump(model, open(folder + "/model.json", "w"))

with torch.no_grad():
    feats = torch.from_numpy(values[:192].reshape(1, 64, 3))
    glob = torch.from_numpy(values[192:194].reshape(1, 2))
    _, h = gru(feats)
    joined = torch.cat([h[-1], glob, embedding(ctx).sum(0, keepdim=True)], 1)
    linear(joined).numpy().astype("<f4").tofile(sys.argv[7])
