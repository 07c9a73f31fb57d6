"""PyTorch eager side of encoder_bench: the same whole-clip encoder (the tests' torch reference) at the
0.6B preset's shapes with random weights. usage: encoder_torch.py SOURCE_DIR THREADS SECONDS...
Prints one line per clip length: whole-clip ms per second of audio and the conv front end's share."""
import sys
import time

import torch

sys.path.insert(0, f"{sys.argv[1]}/engine/encoder/tests")
from encoder_reference import Encoder  # noqa: E402

CFG = {"melBins": 128, "dModel": 896, "nHeads": 14, "nLayers": 18, "ffnDim": 3584, "dsHiddenSize": 480,
       "outputDim": 1024, "nWindow": 50, "nWindowInfer": 800}


def weights():
    g = torch.Generator().manual_seed(0)
    d, f, c, o = CFG["dModel"], CFG["ffnDim"], CFG["dsHiddenSize"], CFG["outputDim"]
    shapes = {"conv2d1.weight": (c, 3, 3, 1), "conv2d2.weight": (c, 3, 3, c), "conv2d3.weight": (c, 3, 3, c),
              "conv2d1.bias": (c,), "conv2d2.bias": (c,), "conv2d3.bias": (c,), "conv_out.weight": (d, c * 16),
              "ln_post.weight": (d,), "ln_post.bias": (d,), "proj1.weight": (d, d), "proj1.bias": (d,),
              "proj2.weight": (o, d), "proj2.bias": (o,)}
    for i in range(CFG["nLayers"]):
        p = f"layers.{i}."
        for name in ("q_proj", "k_proj", "v_proj", "out_proj"):
            shapes[p + "self_attn." + name + ".weight"] = (d, d)
            shapes[p + "self_attn." + name + ".bias"] = (d,)
        for name in ("self_attn_layer_norm", "final_layer_norm"):
            shapes[p + name + ".weight"] = (d,)
            shapes[p + name + ".bias"] = (d,)
        shapes[p + "fc1.weight"], shapes[p + "fc1.bias"] = (f, d), (f,)
        shapes[p + "fc2.weight"], shapes[p + "fc2.bias"] = (d, f), (d,)
    return {k: torch.randn(s, generator=g) * 0.02 for k, s in shapes.items()}


def best(fn, repeats=3):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def main():
    # float32, as torch eager runs an encoder: the reference computes in float64 for the tests alone.
    encoder = Encoder(weights(), CFG, dtype=torch.float32)
    # As many threads as the mx side: torch's own default counts the machine's cores, not the taskset's.
    torch.set_num_threads(int(sys.argv[2]))
    print(f"torch {torch.__version__}, {torch.get_num_threads()} threads")
    with torch.no_grad():
        for seconds in (int(s) for s in sys.argv[3:]):
            mel = torch.randn(1, 128, seconds * 100)
            whole = best(lambda: encoder.whole_clip(mel, None))
            images = mel[0].reshape(128, seconds, 100).permute(1, 0, 2)
            front = best(lambda: encoder.linear("conv_out", encoder.conv_stack(images), bias=False))
            print(f"torch eager {seconds:3d} s clip: {1000 * whole / seconds:7.2f} ms per second of audio, "
                  f"conv front end {100 * front / whole:4.1f} %")


if __name__ == "__main__":
    main()
