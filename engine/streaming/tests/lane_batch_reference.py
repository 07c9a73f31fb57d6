#!/usr/bin/python3
"""Reference for lanes decoded together: the cases "caseN.laneK." of one pulse are the logical rows of
each lane (as for pulse_loop_reference.py); torch runs them as the batch rows of one causal forward of
the decoder (the shorter lanes padded at the end, which the causal mask keeps from the real rows) and
checks every lane's reported hidden rows and choices against its batch row.

    /usr/bin/python3 lane_batch_reference.py case.safetensors
"""
import sys

import torch

from pulse_loop_reference import compare, forward, read_safetensors


def main():
    t, meta = read_safetensors(sys.argv[1])
    args = (int(meta["heads"]), int(meta["kv_heads"]), float(meta["eps"]), float(meta["theta"]), int(meta["layers"]))
    pulses = sorted({k.split(".")[0] for k in t if k.startswith("case")})
    failed = False
    for pulse in pulses:
        lanes = sorted({k[: k.index(".", len(pulse) + 1) + 1] for k in t if k.startswith(pulse + ".lane")})
        inputs = [t[lane + "inputs"][0] for lane in lanes]
        length = max(x.shape[0] for x in inputs)
        batch = torch.stack([torch.cat([x, x.new_zeros(length - x.shape[0], x.shape[1])]) for x in inputs])
        hidden = forward(t, batch, *args)
        for b, lane in enumerate(lanes):
            failed |= compare(t, lane, hidden[b])
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
