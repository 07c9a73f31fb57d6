#!/usr/bin/env python3
"""The official Qwen3-ASR code's outputs that Tamsel's reference tests check against, with the checkpoints
they were computed on; run in the reference environment (scripts/reference). The same seeds, clips and
library versions give the same files byte for byte on one kind of CPU (torch's float32 kernels may round
differently on another; the lane says which files differ).

usage: fixtures.py OUT [--config small|0.6B|1.7B] [--seed N] [--layouts single,sharded]
                   [--precisions float32,bfloat16]

Writes into OUT:
  checkpoint/single/   config.json and model.safetensors as save_pretrained writes them (bfloat16 weights,
                       seeded: checkpoint.py's construction)
  checkpoint/sharded/  the same weights in shards with model.safetensors.index.json (the 1.7B's layout)
  clips/NAME.wav       espeak-ng's sentences at 16 kHz, 16 bits (sox, no dither)
  NAME.features.f32    the official feature extractor's log-mel features [128, T] (float32)
  NAME.PRECISION.json  for PRECISION float32 (the bfloat16 weights computed in float32) and bfloat16: the
                       audio tower's rows, each prompt's ids (with and without a language and a context),
                       and per prompt the first step's largest logits and 20 greedy tokens with the
                       official top-two margin of each step.
The prompts are laid out as Qwen3-ASR's chat format has them (system turn with the context, user turn
with the audio, the assistant's turn, optionally "language X<asr_text>"); the published processor's chat
template is not reachable here, so the ids are built from the tokenizer, not by apply_chat_template.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import checkpoint as reference_checkpoint  # noqa: E402
import published_configs  # noqa: E402

CLIPS = {
    "weather": "The weather will be sunny tomorrow afternoon, with a light wind from the west.",
    "meeting": "Please move the budget meeting to Thursday at ten, and send the notes to everyone on the team.",
}
PROMPTS = {  # name: (context, language)
    "plain": ("", None),
    "language": ("", "English"),
    "context": ("Budget review notes.", "English"),
}
# The ASR model's added tokens, which the plain Qwen3 vocabulary from npm lacks: the ids the engine writes
# (its prompt and aligner constants) and the official configuration's audio_token_id.
ASR_TOKENS = {"<|audio_start|>": 151669, "<|audio_end|>": 151670, "<|audio_pad|>": 151676, "<asr_text>": 151704}
GREEDY_STEPS = 20
TOP_LOGITS = 256


def speak(text, path):
    with tempfile.TemporaryDirectory() as work:
        spoken = os.path.join(work, "spoken.wav")
        subprocess.run(["espeak-ng", "-w", spoken, text], check=True)
        subprocess.run(["sox", "-D", spoken, "-r", "16000", "-b", "16", "-c", "1", path], check=True)
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float32) / 32768.0


def prompt_ids(tokenizer, context, language, audio_rows):
    def token(text):
        found = ASR_TOKENS.get(text, tokenizer.token_to_id(text))
        assert found is not None, text
        return found

    def words(text):
        return tokenizer.encode(text, add_special_tokens=False).ids
    newline = words("\n")
    ids = [token("<|im_start|>")] + words("system") + newline + (words(context) if context else [])
    ids += [token("<|im_end|>")] + newline + [token("<|im_start|>")] + words("user") + newline
    ids += [token("<|audio_start|>")] + [token("<|audio_pad|>")] * audio_rows + [token("<|audio_end|>")]
    ids += [token("<|im_end|>")] + newline + [token("<|im_start|>")] + words("assistant") + newline
    if language:
        ids += words("language " + language) + [token("<asr_text>")]
    return ids


def run(model, features, ids):
    """(audio rows, first logits, greedy tokens and margins) of the official thinker. The first step is the
    thinker's whole forward from ids and features; each later step runs it again over the whole sequence
    from that step's input embeddings (the audio tower's rows merged as the forward merges them, then
    the chosen tokens' embeddings), which is the same arithmetic without recomputing the audio tower."""
    thinker = model.thinker
    mask = torch.ones(1, features.shape[-1], dtype=torch.long)
    feats = features[None].to(thinker.dtype)
    with torch.no_grad():
        rows = thinker.get_audio_features(feats, feature_attention_mask=mask)
        input_ids = torch.tensor([list(ids)])
        embeds = thinker.get_input_embeddings()(input_ids)
        audio = thinker.get_placeholder_mask(input_ids, inputs_embeds=embeds)
        embeds = embeds.masked_scatter(audio, rows.to(embeds.dtype))
        tokens, margins, first = [], [], None
        for step in range(GREEDY_STEPS):
            if step == 0:
                out = thinker(input_ids=input_ids, attention_mask=torch.ones_like(input_ids), input_features=feats,
                              feature_attention_mask=mask, use_cache=False)
            else:
                attention = torch.ones(embeds.shape[:2], dtype=torch.long)
                out = thinker(inputs_embeds=embeds, attention_mask=attention, use_cache=False)
            logits = out.logits[0, -1].float()
            if first is None:
                first = logits
            top = torch.topk(logits, 2)
            tokens.append(int(top.indices[0]))
            margins.append(float(top.values[0] - top.values[1]))
            chosen = thinker.get_input_embeddings()(torch.tensor([[tokens[-1]]]))
            embeds = torch.cat([embeds, chosen.to(embeds.dtype)], dim=1)
    order = torch.argsort(first, descending=True, stable=True)[:TOP_LOGITS]
    return rows.float().numpy().tolist(), {"top_ids": order.tolist(), "top_logits": first[order].tolist(),
                                           "greedy": tokens, "margins": margins}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--config", choices=sorted(published_configs.CONFIGS), default="small")
    parser.add_argument("--seed", type=int, default=184)
    parser.add_argument("--layouts", default="single,sharded", help="the checkpoint layouts to write")
    parser.add_argument("--precisions", default="float32,bfloat16", help="the precisions to compute in")
    args = parser.parse_args()
    layouts = args.layouts.split(",")
    torch.manual_seed(args.seed)
    torch.use_deterministic_algorithms(True)

    from qwen_asr.core.transformers_backend import Qwen3ASRConfig, Qwen3ASRForConditionalGeneration
    from tokenizers import Tokenizer
    from transformers import WhisperFeatureExtractor

    out = os.path.abspath(args.out)
    os.makedirs(os.path.join(out, "clips"), exist_ok=True)
    config = Qwen3ASRConfig(**published_configs.CONFIGS[args.config])
    model = Qwen3ASRForConditionalGeneration(config).eval()
    reference_checkpoint.seeded(model, args.seed)
    model = model.to(torch.bfloat16)
    total = sum(p.numel() * 2 for p in model.parameters())
    if "single" in layouts:
        model.save_pretrained(os.path.join(out, "checkpoint", "single"), safe_serialization=True)
    if "sharded" in layouts:
        model.save_pretrained(os.path.join(out, "checkpoint", "sharded"), safe_serialization=True,
                              max_shard_size=max(total // 2 + 1, 1 << 20))
    for layout in layouts:
        # generation_config.json is the generator's, not the towers'.
        os.remove(os.path.join(out, "checkpoint", layout, "generation_config.json"))

    tokenizer = Tokenizer.from_file(reference_checkpoint.TOKENIZER)
    extractor = WhisperFeatureExtractor(feature_size=128, sampling_rate=16000, hop_length=160, n_fft=400)
    wanted = args.precisions.split(",")
    precisions = {"float32": model.float()}
    if "bfloat16" in wanted:
        precisions["bfloat16"] = Qwen3ASRForConditionalGeneration(config).eval()
        precisions["bfloat16"].load_state_dict(precisions["float32"].state_dict())
        precisions["bfloat16"] = precisions["bfloat16"].to(torch.bfloat16)
    if "float32" not in wanted:
        del precisions["float32"]
    for name, text in CLIPS.items():
        samples = speak(text, os.path.join(out, "clips", name + ".wav"))
        # As the official processor calls it: padding to the longest (one clip: none), no truncation.
        features = extractor(samples, sampling_rate=16000, padding=True, truncation=False,
                             return_attention_mask=True, return_tensors="pt")["input_features"][0]
        features.numpy().astype("<f4").tofile(os.path.join(out, name + ".features.f32"))
        frames = features.shape[-1]
        audio_rows = (frames // 100) * 13 + (((frames % 100) - 1) // 8 + 1 if frames % 100 else 0)
        for precision, m in precisions.items():
            result = {"frames": frames, "audio_rows": audio_rows, "prompts": {}}
            for prompt, (context, language) in PROMPTS.items():
                ids = prompt_ids(tokenizer, context, language, audio_rows)
                result["rows"], outputs = run(m, features, ids)
                result["prompts"][prompt] = dict(ids=ids, context=context, language=language, **outputs)
            with open(os.path.join(out, f"{name}.{precision}.json"), "w") as f:
                json.dump(result, f)
    print(f"reference fixtures: {args.config} in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
