#!/usr/bin/python3
"""Reference for the draft head: torch recomputes in float64 the recurrence
    h_{k+1} = RMSNorm(h_k + fc2(SiLU(fc1([h_k, E(t_k)])))),  t_{k+1} = vocab[argmax(h_{k+1} . E(vocab)^T)]
from "hidden" and "tokens" with the embedding "embedding", the step "fc1.weight", "fc2.weight",
"norm.weight" and, when present, the chain step under "chain." for every guess after the first. Each
"guesses.D" array (the C++ head's ids at depth D) must have the tokens' shape plus [D], and each guess
must be a best-scoring vocab entry given the guesses before it (within rounding of a near tie).

    /usr/bin/python3 draft_head_reference.py case.safetensors
"""
import sys

import torch

from attention_reference import read_safetensors, rms_norm


def step(t, prefix, h, e, eps):
    x = torch.cat([h, e], dim=-1)
    a = torch.nn.functional.silu(x @ t[prefix + "fc1.weight"].T)
    return rms_norm(h + a @ t[prefix + "fc2.weight"].T, t[prefix + "norm.weight"], eps)


def main():
    t, meta = read_safetensors(sys.argv[1])
    eps = float(meta["eps"])
    embedding = t["embedding"]
    vocab = t["vocab"].long()
    table = embedding[vocab]
    tokens = t["tokens"].long()
    chained = "chain.fc1.weight" in t
    failed = False
    for name in sorted(k for k in t if k.startswith("guesses.")):
        depth = int(name.split(".")[1])
        guesses = t[name].long()
        if list(guesses.shape) != list(tokens.shape) + [depth]:
            print(f"{name}: shape {list(guesses.shape)}, expected {list(tokens.shape) + [depth]}")
            failed = True
            continue
        h, previous = t["hidden"], tokens
        worst, exact = 0.0, 0
        for k in range(depth):
            h = step(t, "chain." if k > 0 and chained else "", h, embedding[previous], eps)
            scores = h @ table.T
            guess = guesses[..., k]
            member = (guess[..., None] == vocab).any(-1)
            if not bool(member.all()):
                print(f"{name}: guess {k} holds ids outside the vocabulary")
                failed = True
                break
            position = (guess[..., None] == vocab).float().argmax(-1)
            chosen = scores.gather(-1, position[..., None])[..., 0]
            best = scores.max(-1).values
            worst = max(worst, ((best - chosen) / best.abs().clamp(min=1.0)).max().item())
            exact += int((vocab[scores.argmax(-1)] == guess).sum())
            previous = guess
        print(f"{name}: {exact} of {guesses.numel()} guesses are torch's arg-max; worst relative gap {worst:.3g}")
        if not worst <= 1e-5:
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
