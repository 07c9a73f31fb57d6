"""PyTorch eager side of decoder_forward_bench: one streaming forward of the Qwen3 decoder at the 0.6B
preset's shapes (28 layers, hidden 1024, 16 query and 8 key/value heads of 128, MLP 3072) with random
bfloat16 weights, over a key/value cache of 167 positions whose last rows are the new ones.
usage: decoder_forward_torch.py THREADS ROWS...
Prints one line per row count: ms per forward (fastest of several) and GB/s of layer weights read; the
same in float32 for comparison, since CPU bfloat16 products are slow without hardware support."""
import sys
import time

import torch

HIDDEN, LAYERS, HEADS, KV_HEADS, HEAD_DIM, MLP, EPS, THETA, SLOTS = 1024, 28, 16, 8, 128, 3072, 1e-6, 1000000.0, 167


def rms_norm(x, weight):
    variance = x.float().pow(2).mean(-1, keepdim=True)
    return (x.float() * torch.rsqrt(variance + EPS)).to(x.dtype) * weight


def rope(x, positions):  # x [B, H, L, D], pairs (i, i + D/2)
    half = HEAD_DIM // 2
    freqs = THETA ** (-torch.arange(0, half, dtype=torch.float32) * 2.0 / HEAD_DIM)
    angles = positions.float()[:, None] * freqs[None, :]
    cos, sin = torch.cos(angles).to(x.dtype), torch.sin(angles).to(x.dtype)
    a, b = x[..., :half], x[..., half:]
    return torch.cat([a * cos - b * sin, b * cos + a * sin], dim=-1)


class Decoder:
    def __init__(self, dtype):
        g = torch.Generator().manual_seed(0)

        def w(*shape):
            return (torch.randn(*shape, generator=g) * 0.02).to(dtype)

        self.layers = []
        for _ in range(LAYERS):
            self.layers.append({
                "q": w(HEADS * HEAD_DIM, HIDDEN), "k": w(KV_HEADS * HEAD_DIM, HIDDEN),
                "v": w(KV_HEADS * HEAD_DIM, HIDDEN), "o": w(HIDDEN, HEADS * HEAD_DIM),
                "gate": w(MLP, HIDDEN), "up": w(MLP, HIDDEN), "down": w(HIDDEN, MLP),
                "q_norm": torch.ones(HEAD_DIM, dtype=dtype), "k_norm": torch.ones(HEAD_DIM, dtype=dtype),
                "in_norm": torch.ones(HIDDEN, dtype=dtype), "post_norm": torch.ones(HIDDEN, dtype=dtype)})
        self.norm = torch.ones(HIDDEN, dtype=dtype)
        self.keys = [torch.randn(1, KV_HEADS, SLOTS, HEAD_DIM, generator=g).to(dtype) for _ in range(LAYERS)]
        self.values = [torch.randn(1, KV_HEADS, SLOTS, HEAD_DIM, generator=g).to(dtype) for _ in range(LAYERS)]
        self.weight_bytes = sum(t.numel() * t.element_size() for layer in self.layers for t in layer.values())

    def forward(self, x):
        rows = x.shape[1]
        positions = torch.arange(SLOTS - rows, SLOTS)
        visible = torch.arange(SLOTS)[None, :] <= positions[:, None]
        mask = torch.zeros(rows, SLOTS, dtype=x.dtype).masked_fill(~visible, float("-inf"))
        group = HEADS // KV_HEADS
        for i, t in enumerate(self.layers):
            y = rms_norm(x, t["in_norm"])
            q = (y @ t["q"].T).view(1, rows, HEADS, HEAD_DIM)
            k = (y @ t["k"].T).view(1, rows, KV_HEADS, HEAD_DIM)
            v = (y @ t["v"].T).view(1, rows, KV_HEADS, HEAD_DIM).transpose(1, 2)
            q = rope(rms_norm(q, t["q_norm"]).transpose(1, 2), positions)
            k = rope(rms_norm(k, t["k_norm"]).transpose(1, 2), positions)
            self.keys[i][:, :, SLOTS - rows:] = k
            self.values[i][:, :, SLOTS - rows:] = v
            keys = self.keys[i].repeat_interleave(group, dim=1)
            values = self.values[i].repeat_interleave(group, dim=1)
            scores = (q @ keys.transpose(-1, -2)) * HEAD_DIM ** -0.5 + mask
            attention = torch.softmax(scores.float(), dim=-1).to(x.dtype) @ values
            h = x + attention.transpose(1, 2).reshape(1, rows, HEADS * HEAD_DIM) @ t["o"].T
            z = rms_norm(h, t["post_norm"])
            x = h + (torch.nn.functional.silu(z @ t["gate"].T) * (z @ t["up"].T)) @ t["down"].T
        return rms_norm(x, self.norm)


def fastest(fn, repeats=5, budget=10.0):
    """The fastest of up to `repeats` timed runs after a warm-up, fewer once `budget` seconds are spent."""
    fn()
    times = []
    while len(times) < repeats and (not times or sum(times) < budget):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    # As many threads as the mx side: torch's own default counts the machine's cores, not the taskset's.
    torch.set_num_threads(int(sys.argv[1]))
    print(f"torch {torch.__version__}, {torch.get_num_threads()} threads")
    with torch.no_grad():
        for dtype, name in ((torch.bfloat16, "bf16"), (torch.float32, "f32")):
            decoder = Decoder(dtype)
            for rows in (int(r) for r in sys.argv[2:]):
                x = torch.randn(1, rows, HIDDEN).to(dtype)
                seconds = fastest(lambda: decoder.forward(x))
                print(f"torch eager {name:4s} {rows:2d} rows: {1000 * seconds:8.2f} ms per forward, "
                      f"{decoder.weight_bytes / seconds / 1e9:6.1f} GB/s of weights")


if __name__ == "__main__":
    main()
