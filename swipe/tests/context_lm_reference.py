"""The context model in torch: reads a CLM1 file on its own, runs torch.nn.GRU over each context and
writes, per context, the 32 query values and logZ as float32.

usage: context_lm_reference.py MODEL CONTEXTS.json OUT.f32
CONTEXTS.json: [[[ids...], sentenceStart], ...]
"""
import json
import struct
import sys

import numpy as np
import torch

model, contexts, out = sys.argv[1:4]
data = open(model, "rb").read()
magic = data[:4]
assert magic == b"CLM1"
V, D, H, L, C, bos, unk = struct.unpack_from("<7I", data, 4)
assert D == 32
scales = np.frombuffer(data, "<f4", V, 32).astype(np.float32)
rows = np.frombuffer(data, np.int8, 32 * V, 32 + 4 * V).reshape(V, 32).astype(np.float32)
emb = torch.from_numpy(rows * scales[:, None])

offset = 32 + 36 * V


def take(n):
    global offset
    values = np.frombuffer(data, "<f4", n, offset).astype(np.float32)
    offset += 4 * n
    return torch.from_numpy(values.copy())


gru = torch.nn.GRU(input_size=32, hidden_size=H, num_layers=L, batch_first=True)
with torch.no_grad():
    for layer in range(L):
        width = 32 if layer == 0 else H
        getattr(gru, f"weight_ih_l{layer}").copy_(take(3 * H * width).reshape(3 * H, width))
        getattr(gru, f"weight_hh_l{layer}").copy_(take(3 * H * H).reshape(3 * H, H))
        getattr(gru, f"bias_ih_l{layer}").copy_(take(3 * H))
        getattr(gru, f"bias_hh_l{layer}").copy_(take(3 * H))
    w_out = take(32 * H).reshape(32, H)
    b_out = take(32)

results = []
with torch.no_grad():
    for words, sentence_start in json.load(open(contexts)):
        if sentence_start and len(words) < C:
            sequence = [bos] + words
        else:
            sequence = words[len(words) - min(C, len(words)):]
        sequence = [w if 0 <= w < V else unk for w in sequence]
        if sequence:
            _, h = gru(emb[sequence].unsqueeze(0))
            query = w_out @ h[-1, 0] + b_out
        else:
            query = b_out.clone()
        scores = (torch.from_numpy(rows) @ query) * torch.from_numpy(scales)
        log_z = torch.logsumexp(scores.double(), 0).float()
        results.append(torch.cat([query, log_z.reshape(1)]).numpy())
np.concatenate(results).astype("<f4").tofile(out)
