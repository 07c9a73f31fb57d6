"""PyTorch eager side of streaming_pulse_bench: the main work of one dictation pulse at the 0.6B shapes
with random weights (float32, as the 8-bit weights dequantise; the decoder also in bfloat16): the
encoder pass over the unsettled chunks (the whole conv front end of every tail chunk, then 18 layers
whose tail rows attend to themselves and to the frozen rows' keys and values) and the decoder
forwards of the pulse (its prefill rows in one forward, then one-row steps, each with the logits of
the 151936-token head) over a 167-slot cache.
usage: streaming_pulse_torch.py THREADS TAIL_CHUNKS TAIL_ROWS FROZEN_ROWS PREFILL_ROWS STEPS
Prints one line per decoder number format, then "torch pulse ms: <fastest>"."""
import sys
import time

import torch
import torch.nn.functional as F

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from decoder_forward_torch import HIDDEN, Decoder, fastest  # noqa: E402

D_MODEL, HEADS, LAYERS, FFN, CHANNELS, OUT, VOCAB = 896, 14, 18, 3584, 480, 1024, 151936


class Encoder:
    def __init__(self):
        g = torch.Generator().manual_seed(1)

        def w(*shape):
            return torch.randn(*shape, generator=g) * 0.02

        self.convs = [(w(CHANNELS, 1, 3, 3), w(CHANNELS)), (w(CHANNELS, CHANNELS, 3, 3), w(CHANNELS)),
                      (w(CHANNELS, CHANNELS, 3, 3), w(CHANNELS))]
        self.conv_out = w(D_MODEL, CHANNELS * 16)
        self.pos = w(13, D_MODEL)
        self.layers = [{name: w(*shape) for name, shape in {
            "q": (D_MODEL, D_MODEL), "k": (D_MODEL, D_MODEL), "v": (D_MODEL, D_MODEL), "o": (D_MODEL, D_MODEL),
            "qb": (D_MODEL,), "kb": (D_MODEL,), "vb": (D_MODEL,), "ob": (D_MODEL,), "fc1": (FFN, D_MODEL),
            "fc1b": (FFN,), "fc2": (D_MODEL, FFN), "fc2b": (D_MODEL,)}.items()} for _ in range(LAYERS)]
        self.proj1, self.proj2 = w(D_MODEL, D_MODEL), w(OUT, D_MODEL)

    def frontend(self, chunks):  # [n, 128, 100] -> [1, n * 13, D_MODEL]
        x = chunks[:, None]
        for weight, bias in self.convs:
            x = F.gelu(F.conv2d(x, weight, bias, stride=2, padding=1))
        n, c, f, t = x.shape
        rows = x.permute(0, 3, 1, 2).reshape(n, t, c * f) @ self.conv_out.T + self.pos
        return rows.reshape(1, n * t, D_MODEL)

    def layers_pass(self, x, frozen):  # tail rows [1, R, D] over frozen keys and values [1, H, P, hd]
        r, hd = x.shape[1], D_MODEL // HEADS
        for i, t in enumerate(self.layers):
            y = F.layer_norm(x, (D_MODEL,))
            q, k, v = ((y @ t[p].T + t[p + "b"]).reshape(1, r, HEADS, hd).transpose(1, 2) for p in "qkv")
            keys, values = torch.cat([frozen[i][0], k], 2), torch.cat([frozen[i][1], v], 2)
            scores = torch.softmax((q @ keys.transpose(2, 3)) * hd ** -0.5, dim=-1)
            x = x + ((scores @ values).transpose(1, 2).reshape(1, r, D_MODEL) @ t["o"].T + t["ob"])
            y = F.layer_norm(x, (D_MODEL,))
            x = x + (F.gelu(y @ t["fc1"].T + t["fc1b"]) @ t["fc2"].T + t["fc2b"])
        return F.gelu(F.layer_norm(x, (D_MODEL,)) @ self.proj1.T) @ self.proj2.T


def main():
    threads, tail_chunks, tail_rows, frozen_rows, prefill_rows, steps = (int(a) for a in sys.argv[1:7])
    torch.set_num_threads(threads)
    capability = getattr(torch._C, "_get_cpu_capability", lambda: "unknown")()
    print(f"torch {torch.__version__}, {torch.get_num_threads()} threads, CPU capability {capability}")
    hd = D_MODEL // HEADS
    with torch.no_grad():
        encoder = Encoder()
        chunks = torch.randn(tail_chunks, 128, 100)
        frozen = [(torch.randn(1, HEADS, frozen_rows, hd), torch.randn(1, HEADS, frozen_rows, hd))
                  for _ in range(LAYERS)]
        front = fastest(lambda: encoder.frontend(chunks))
        rows = encoder.frontend(chunks)[:, :tail_rows]
        layers = fastest(lambda: encoder.layers_pass(rows, frozen))
        print(f"torch eager encoder: front end {1000 * front:7.1f} ms, layers {1000 * layers:7.1f} ms")
        best = None
        for dtype, name in ((torch.bfloat16, "bf16"), (torch.float32, "f32")):
            decoder = Decoder(dtype)
            head = (torch.randn(VOCAB, HIDDEN) * 0.02).to(dtype)
            block, one = torch.randn(1, max(prefill_rows, 1), HIDDEN).to(dtype), torch.randn(1, 1, HIDDEN).to(dtype)
            prefill = fastest(lambda: decoder.forward(block)) if prefill_rows > 0 else 0.0
            step = fastest(lambda: decoder.forward(one))
            logits = fastest(lambda: one[:, -1] @ head.T)
            decode = prefill + (steps + 1) * logits + steps * step
            pulse = front + layers + decode
            print(f"torch eager decoder {name}: {prefill_rows} rows {1000 * prefill:7.1f} ms, one row "
                  f"{1000 * step:6.1f} ms, logits {1000 * logits:6.1f} ms; pulse {1000 * pulse:7.1f} ms")
            best = pulse if best is None else min(best, pulse)
        print(f"torch pulse ms: {1000 * best:.1f}")


if __name__ == "__main__":
    main()
