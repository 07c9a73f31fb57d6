"""Independent reference for the punctuation-edges model.

Builds the network in torch with random half-precision weights, writes "config.json" and the two
weights files in the model's resource layout into OUT, and writes OUT/reference.json: for a list of
(left, right) texts, the token ids and the class probabilities of both tasks.

usage: punct_edges_reference.py OUT SEED
"""
import json
import struct
import sys

import numpy as np
import torch
from torch import nn

LEFT, RIGHT, SEQ = 64, 48, 113
DILATIONS = [1, 2, 4, 8, 16]


class Block(nn.Module):
    def __init__(self, dilation):
        super().__init__()
        self.norm = nn.LayerNorm(128, eps=1e-5)
        self.conv = nn.Conv1d(128, 128, 3, dilation=dilation, padding=dilation)
        self.mix = nn.Conv1d(128, 128, 1)

    def forward(self, h):  # h: [seq, 128]
        y = self.norm(h)
        c = self.conv(y.t().unsqueeze(0)).squeeze(0).t()
        g = nn.functional.gelu(c)
        m = self.mix(g.t().unsqueeze(0)).squeeze(0).t()
        return h + m


class PunctEdges(nn.Module):
    def __init__(self, vocab_rows, classes):
        super().__init__()
        self.emb = nn.Embedding(vocab_rows, 64)
        self.pos = nn.Parameter(torch.zeros(SEQ, 64))
        self.inp = nn.Conv1d(64, 128, 1)
        self.blocks = nn.ModuleList([Block(d) for d in DILATIONS])
        self.norm = nn.LayerNorm(128, eps=1e-5)
        self.head = nn.Sequential(nn.Linear(512, 128), nn.GELU(), nn.Linear(128, classes))

    def forward(self, ids):  # ids: [seq] int64
        x = self.emb(ids) + self.pos
        h = self.inp(x.t().unsqueeze(0)).squeeze(0).t()
        for block in self.blocks:
            h = block(h)
        z = self.norm(h)
        pooled = torch.cat([z[63], z[64], z[65], z.max(dim=0).values])
        return torch.softmax(self.head(pooled), dim=0)


def randomize(model, generator):
    with torch.no_grad():
        for name, p in model.named_parameters():
            # Scales that keep every layer near unit size, so that the probabilities stay varied.
            if name.endswith("norm.weight"):
                scale, centre = 0.2, 1.0
            elif name in ("emb.weight", "pos"):
                scale, centre = 1.0, 0.0
            elif name.endswith("bias"):
                scale, centre = 0.1, 0.0
            else:
                scale, centre = 1.0 / p[0].numel() ** 0.5, 0.0
            value = centre + scale * torch.randn(p.shape, generator=generator)
            # The file holds half precision: the reference computes with exactly those values.
            p.copy_(value.half().float())


def write_safetensors(path, model):
    tensors = {name: p.detach().half().numpy() for name, p in model.state_dict().items()}
    header, offset, blobs = {"__metadata__": {"format": "pt"}}, 0, []
    for name in sorted(tensors):
        data = tensors[name].astype("<f2").tobytes()
        header[name] = {"dtype": "F16", "shape": list(tensors[name].shape), "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header).encode()
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for blob in blobs:
            f.write(blob)


def encode(vocab, left, right):
    ids = [0] * SEQ
    tail = left[-LEFT:] if left else ""
    for i, ch in enumerate(tail):
        ids[LEFT - len(tail) + i] = vocab.get(ch, 1)
    ids[LEFT] = 2
    for i, ch in enumerate(right[:RIGHT]):
        ids[LEFT + 1 + i] = vocab.get(ch, 1)
    return ids


def main():
    out, seed = sys.argv[1], int(sys.argv[2])
    generator = torch.Generator().manual_seed(seed)
    alphabet = list("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ .,;:!?'\"()\n") + ["é", "你", "好", "\u0301", "“"]
    vocab = {ch: 3 + i for i, ch in enumerate(alphabet)}
    start_classes, end_classes = ["fold", "keep"], ["none", ".", "?", "!"]
    config = {"schema": "tamsel-punct-edges/1", "left": LEFT, "right": RIGHT, "vocab": vocab,
              "start_classes": start_classes, "end_classes": end_classes, "note": "random weights for tests"}
    with open(f"{out}/config.json", "w", encoding="utf-8") as f:
        json.dump(config, f, ensure_ascii=False)

    models = {}
    for task, classes in (("start", start_classes), ("end", end_classes)):
        model = PunctEdges(len(vocab) + 3, len(classes))
        randomize(model, generator)
        model.eval()
        write_safetensors(f"{out}/punct-edges-{task}.safetensors", model)
        # Probabilities in float64: torch's float32 GELU and softmax take other SIMD paths on other CPUs.
        models[task] = model.double()

    cases = [
        ("", ""),
        ("I said to the ", "Meeting"),
        ("x" * 100, "y" * 100),
        ("Caf\u00e9 au lait. ", "Cafe\u0301"),
        ("\u4f60\u597d\uff0c", "\U0001F600 ok"),
        ("He said \u201c", "Stop"),
        ("line one\n", "Next line of text."),
        ("tabs\tand\u00a0spaces ", "and more"),
    ]
    entries = []
    with torch.no_grad():
        for left, right in cases:
            ids = encode(vocab, left, right)
            entry = {"left": left, "right": right, "ids": ids}
            for task, model in models.items():
                entry[task] = model(torch.tensor(ids, dtype=torch.int64)).tolist()
            entries.append(entry)
    with open(f"{out}/reference.json", "w", encoding="utf-8") as f:
        json.dump(entries, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
