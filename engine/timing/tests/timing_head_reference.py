"""Reference for the timing head: a torch model built from nn.MultiheadAttention, nn.Conv1d and friends,
whose state-dict names and layouts are those of a timing-head file. With random weights it writes the
head file, a set of inputs and torch's scores for them.

usage: timing_head_reference.py OUT_DIR SEED T A DQ DE H F0 F1 [DA]
(DA, the width of the audio rows, defaults to DQ)
writes OUT_DIR/head.safetensors, OUT_DIR/cases.safetensors (q, audio, encoder and, per case i, mask.i
and scores.i)."""
import os
import sys

import torch
from torch import nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "testing"))
import safetensors_file  # noqa: E402

RANK = 128


class Block(nn.Module):
    def __init__(self, ffn_width):
        super().__init__()
        self.audio_norm = nn.LayerNorm(RANK)
        self.query_norm = nn.LayerNorm(RANK)
        self.attention = nn.MultiheadAttention(RANK, 4, batch_first=True)
        self.ffn = nn.Sequential(nn.LayerNorm(RANK), nn.Linear(RANK, ffn_width), nn.GELU(), nn.Linear(ffn_width, RANK))


class Head(nn.Module):
    def __init__(self, dq, de, h, ffn_widths, da):
        super().__init__()
        self.query = nn.Sequential(nn.Linear(dq, h), nn.GELU(), nn.Linear(h, 2 * RANK))
        self.key = nn.Linear(da, RANK)
        self.encoder_key = nn.Linear(de, RANK, bias=False)
        self.local = nn.Conv1d(RANK, RANK, 3, padding=1)
        self.blocks = nn.ModuleList([Block(f) for f in ffn_widths])
        self.cross_gate = nn.Parameter(torch.zeros(1))

    def forward(self, q, audio, encoder, mask):
        t, a = q.shape[0], audio.shape[0]
        base = self.query(q).reshape(t, 2, RANK)
        m = mask.reshape(a, 1)
        keys = torch.where(m, self.key(audio), 0.0) + torch.where(m, self.encoder_key(encoder), 0.0)
        keys = keys + self.local(keys.T.unsqueeze(0))[0].T
        shared = keys.unsqueeze(0).expand(t, a, RANK)
        refined = base
        for block in self.blocks:
            kv = block.audio_norm(shared)
            out, _ = block.attention(block.query_norm(refined), kv, kv, key_padding_mask=~mask.expand(t, a),
                                     need_weights=False)
            refined = refined + out
            refined = refined + block.ffn(refined)
        queries = base + self.cross_gate.reshape(()) * (refined - base)
        scores = queries @ keys.T / RANK ** 0.5
        return scores.masked_fill(~mask.reshape(1, 1, a), float("-inf"))


def save(path, tensors, metadata=None):
    """The torch tensors as a safetensors file."""
    arrays = {name: value.detach().contiguous().numpy() for name, value in tensors.items()}
    safetensors_file.write_safetensors(path, arrays, metadata)


def main():
    out_dir = sys.argv[1]
    seed, t, a, dq, de, h, f0, f1 = map(int, sys.argv[2:10])
    da = int(sys.argv[10]) if len(sys.argv) > 10 else dq
    torch.manual_seed(seed)
    head = Head(dq, de, h, [f0, f1], da)
    with torch.no_grad():
        # Norms and the gate away from their neutral values, so that each one matters.
        for name, p in head.named_parameters():
            if "norm" in name or "ffn.0" in name:
                p.copy_(torch.randn_like(p) * 0.3 + (1.0 if name.endswith("weight") else 0.0))
        head.cross_gate.fill_(0.7)
    save(f"{out_dir}/head.safetensors", dict(head.state_dict()),
         {"format": "tamsel-timing-head/1", "kind": "cross-encoder"})

    q, audio, encoder = torch.randn(t, dq), torch.randn(a, da), torch.randn(a, de)
    cases = {"q": q, "audio": audio, "encoder": encoder}
    masks = [torch.ones(a, dtype=torch.bool), torch.rand(a) < 0.7, torch.zeros(a, dtype=torch.bool)]
    masks[1][0] = True
    # Scores in float64 (torch's float32 GELU, softmax and products differ between CPUs), stored as float32.
    exact = head.double()
    with torch.no_grad():
        for i, mask in enumerate(masks):
            cases[f"mask.{i}"] = mask
            cases[f"scores.{i}"] = exact(q.double(), audio.double(), encoder.double(), mask).float()
    save(f"{out_dir}/cases.safetensors", cases)


if __name__ == "__main__":
    main()
