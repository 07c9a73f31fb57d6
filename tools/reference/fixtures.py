#!/usr/bin/env python3
"""The official Qwen3-ASR code's outputs that Tamsel's reference tests check against, with the checkpoints
they were computed on; run in the reference environment (scripts/reference). The same seeds, clips and
library versions give the same files byte for byte on one kind of CPU; on another torch's kernels may round
differently, which the lane allows for (compare_fixtures.py).

usage: fixtures.py OUT [--config small|small-wide|0.6B|1.7B] [--seed N] [--layouts single,sharded,untied,published]
                   [--precisions float32,bfloat16] [--layers N] [--prompts plain,language,context]

--layers N keeps the configuration's shapes but N layers in each tower (the 1.7B whole does not fit
beside other work in a shared 24 GB machine: 9 GB in float32 before the second precision's copy).
--prompts P,... runs those prompts on every clip (default: all three on the 4-5 s clips, "language" on the
others).

Writes into OUT:
  checkpoint/single/   config.json and model.safetensors as save_pretrained writes them (bfloat16 weights,
                       seeded: checkpoint.py's construction)
  checkpoint/sharded/  the same weights in shards with model.safetensors.index.json (the 1.7B's layout)
  checkpoint/untied/   the configuration with tie_word_embeddings false: a head of its own in the file (its
                       own seeded weights, one file)
  checkpoint/published/  the published repositories' form: the tied configuration, one file holding
                       thinker.lm_head.weight beside the embedding (given values of its own here, which the
                       official code does not read: it ties the head to the embedding at load)
  clips/NAME.wav       espeak-ng's sentences at 16 kHz, 16 bits (sox, no dither): two of 4-5 s, one under a
                       second (a part of the audio tower's first chunk) and one over eight seconds (two of
                       its attention windows)
  NAME.features.f32    the official feature extractor's log-mel features [128, T] (float32)
  NAME.PRECISION.json  for PRECISION float32 (the bfloat16 weights computed in float32) and bfloat16: the
                       audio tower's rows, each prompt's ids (with and without a language and a context),
                       and per prompt the first step's largest logits (256) and 20 greedy tokens with the
                       official top-two margin and the 16 largest logits of each step; under "layouts" the
                       ids alone of the prompts without a system turn, under "prompt_ids" every prompt's.
                       The short and long clips run the "language" prompt only. The audio tower's rows
                       attend within its windows (windowed_audio_attention).
  NAME.untied.PRECISION.json  the same of the untied checkpoint, for the first clip and its "language"
                       prompt; NAME.published.PRECISION.json of the published form.
Each model is loaded alone, one after another (the 0.6B is 3.1 GB in float32).
The ids are the official processor's (qwen-asr's Qwen3ASRProcessor over transformers' Qwen2TokenizerFast):
it expands the audio placeholder to the audio tower's row count by its own length formula and tokenizes.
The tokenizer is the Qwen3 vocabulary from npm, which lacks the ASR model's added tokens; they are added
at the ids the engine writes and the official configuration names (ASR_TOKENS), so those four ids are not
independent. The texts: without a system turn, the layout the official vLLM backend writes in code
(Qwen3ASRForConditionalGeneration.get_generation_prompt); with one (the transformers road's messages: a
system turn holding the context, then the user's audio), the chat format as the engine lays it out: the
published chat template that apply_chat_template would use is not in the package and not reachable here.
"""
import argparse
import copy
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

CLIPS = {  # name: (sentence, the prompts run through the model)
    "weather": ("The weather will be sunny tomorrow afternoon, with a light wind from the west.", None),
    "meeting": ("Please move the budget meeting to Thursday at ten, and send the notes to everyone on the team.", None),
    "short": ("Yes.", ("language",)),
    "long": ("Before the long weekend, please check that every window in the office is closed, the heating is "
             "turned down, the printers are switched off, and the spare keys are left with the front desk.",
             ("language",)),
}
UNTIED = ("weather", ("language",))  # the untied checkpoint's clip and prompts
PUBLISHED = ("weather", ("language",))  # the published form's
HEAD = "thinker.lm_head.weight"
PROMPTS = {  # name: (context, language); a system turn, run through the model
    "plain": ("", None),
    "language": ("", "English"),
    "context": ("Budget review notes.", "English"),
}
LAYOUTS = {  # name: language; no system turn, ids only
    "bare": None,
    "bare-language": "English",
}
AUDIO = "<|audio_start|><|audio_pad|><|audio_end|>"
# The ASR model's added tokens, which the plain Qwen3 vocabulary from npm lacks: the ids the engine writes
# (its prompt and aligner constants) and the official configuration's audio_token_id.
ASR_TOKENS = {"<|audio_start|>": 151669, "<|audio_end|>": 151670, "<|audio_pad|>": 151676, "<asr_text>": 151704}
# The processor's chat template, for the official transcribe() (which renders its messages through it):
# prompt_text's layout with a system turn, so that both build one prompt.
CHAT_TEMPLATE = (
    "{%- for m in messages -%}{{- '<|im_start|>' + m.role + '\\n' -}}"
    "{%- if m.content is string -%}{{- m.content -}}{%- else -%}{%- for part in m.content -%}"
    "{%- if part.type == 'audio' -%}{{- '" + AUDIO + "' -}}{%- elif part.type == 'text' -%}{{- part.text -}}"
    "{%- endif -%}{%- endfor -%}{%- endif -%}{{- '<|im_end|>\\n' -}}{%- endfor -%}"
    "{%- if add_generation_prompt -%}{{- '<|im_start|>assistant\\n' -}}{%- endif -%}")
GREEDY_STEPS = 20
TOP_LOGITS = 256
STEP_LOGITS = 16  # each greedy step's largest logits, after the official tokens before it


def speak(text, path):
    with tempfile.TemporaryDirectory() as work:
        spoken = os.path.join(work, "spoken.wav")
        subprocess.run(["espeak-ng", "-w", spoken, text], check=True)
        subprocess.run(["sox", "-D", spoken, "-r", "16000", "-b", "16", "-c", "1", path], check=True)
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float32) / 32768.0


def official_processor():
    """qwen-asr's processor over transformers' Qwen2TokenizerFast of the npm vocabulary, the ASR tokens
    added at their ids (the unnamed ids between them as placeholders, so that the added tokens keep theirs),
    with CHAT_TEMPLATE."""
    from qwen_asr.core.transformers_backend.processing_qwen3_asr import Qwen3ASRProcessor
    from tokenizers import Tokenizer
    from transformers import Qwen2TokenizerFast, WhisperFeatureExtractor

    with open(reference_checkpoint.TOKENIZER, encoding="utf-8") as f:
        spec = json.load(f)
    named = {i: text for text, i in ASR_TOKENS.items()}
    for i in range(spec["added_tokens"][-1]["id"] + 1, max(named) + 1):
        spec["added_tokens"].append({"id": i, "content": named.get(i, f"<|unnamed_{i}|>"), "single_word": False,
                                     "lstrip": False, "rstrip": False, "normalized": False, "special": True})
    tokenizer = Qwen2TokenizerFast(tokenizer_object=Tokenizer.from_str(json.dumps(spec)))
    tokenizer.audio_token, tokenizer.audio_bos_token, tokenizer.audio_eos_token = (
        "<|audio_pad|>", "<|audio_start|>", "<|audio_end|>")
    for text, i in ASR_TOKENS.items():
        assert tokenizer.convert_tokens_to_ids(text) == i, text
    extractor = WhisperFeatureExtractor(feature_size=128, sampling_rate=16000, hop_length=160, n_fft=400)
    return Qwen3ASRProcessor(feature_extractor=extractor, tokenizer=tokenizer, chat_template=CHAT_TEMPLATE)


def prompt_text(context, language, system=True):
    """The prompt before the processor expands the audio: with a system turn, the chat format with the
    context; without, as the official vLLM backend writes it."""
    text = f"<|im_start|>system\n{context}<|im_end|>\n" if system else ""
    text += f"<|im_start|>user\n{AUDIO}<|im_end|>\n<|im_start|>assistant\n"
    return text + (f"language {language}<asr_text>" if language else "")


def prompt_ids(processor, samples, text):
    """(ids, audio rows) as the official processor makes them from the text and the clip."""
    ids = processor(text=text, audio=[samples], return_tensors="np")["input_ids"][0].tolist()
    return ids, ids.count(ASR_TOKENS["<|audio_pad|>"])


def windowed_audio_attention():
    """The official audio tower lays its rows out in windows of n_window_infer frames (8 s) and hands their
    bounds (cu_seqlens) to its layers, but passes them no attention mask: only flash attention reads the
    bounds, and on the CPU (eager or SDPA attention) every row of a clip over one window attends to the
    whole clip. Its layers are given here the mask its own _prepare_attention_mask makes from the same
    bounds (rows attend within their window), which is what flash attention computes and the engine does."""
    from qwen_asr.core.transformers_backend import modeling_qwen3_asr as modeling

    forward = modeling.Qwen3ASRAudioEncoderLayer.forward

    def windowed(self, hidden_states, cu_seqlens, attention_mask=None, **kwargs):
        if attention_mask is None:
            rows = hidden_states.shape[0]
            attention_mask = torch.full([1, 1, rows, rows], torch.finfo(hidden_states.dtype).min,
                                        dtype=hidden_states.dtype)
            for start, end in zip(cu_seqlens[:-1].tolist(), cu_seqlens[1:].tolist()):
                attention_mask[..., start:end, start:end] = 0
        return forward(self, hidden_states, cu_seqlens, attention_mask, **kwargs)

    modeling.Qwen3ASRAudioEncoderLayer.forward = windowed


def greedy(forward, embed, embeds):
    """The first step's largest logits and GREEDY_STEPS greedy tokens with their margins and each step's
    largest logits. forward(None) is the model's whole forward from ids and features, forward(embeds) its
    forward from input embeddings (the last position's logits of either); embed(ids) the token
    embeddings; embeds the prompt's, the audio rows merged. Each later step runs the forward again over the
    whole sequence, which is the same arithmetic as a cached one without recomputing the audio tower."""
    tokens, margins, first, step_ids, step_logits = [], [], None, [], []
    for step in range(GREEDY_STEPS):
        logits = forward(None if step == 0 else embeds)[0, -1].float()
        if first is None:
            first = logits
        top = torch.topk(logits, 2)
        tokens.append(int(top.indices[0]))
        margins.append(float(top.values[0] - top.values[1]))
        order = torch.argsort(logits, descending=True, stable=True)[:STEP_LOGITS]
        step_ids.append(order.tolist())
        step_logits.append(logits[order].tolist())
        embeds = torch.cat([embeds, embed(torch.tensor([[tokens[-1]]])).to(embeds.dtype)], dim=1)
    order = torch.argsort(first, descending=True, stable=True)[:TOP_LOGITS]
    return {"top_ids": order.tolist(), "top_logits": first[order].tolist(), "greedy": tokens, "margins": margins,
            "step_ids": step_ids, "step_logits": step_logits}


def run(model, features, ids):
    """(audio rows, greedy()'s outputs) of the official thinker."""
    thinker = model.thinker
    mask = torch.ones(1, features.shape[-1], dtype=torch.long)
    feats = features[None].to(thinker.dtype)
    with torch.no_grad():
        rows = thinker.get_audio_features(feats, feature_attention_mask=mask)
        input_ids = torch.tensor([list(ids)])
        embeds = thinker.get_input_embeddings()(input_ids)
        audio = thinker.get_placeholder_mask(input_ids, inputs_embeds=embeds)
        embeds = embeds.masked_scatter(audio, rows.to(embeds.dtype))

        def forward(embeds):
            if embeds is None:
                return thinker(input_ids=input_ids, attention_mask=torch.ones_like(input_ids), input_features=feats,
                               feature_attention_mask=mask, use_cache=False).logits
            attention = torch.ones(embeds.shape[:2], dtype=torch.long)
            return thinker(inputs_embeds=embeds, attention_mask=attention, use_cache=False).logits
        outputs = greedy(forward, thinker.get_input_embeddings(), embeds)
    return rows.float().numpy().tolist(), outputs


def published_form(model, folder, seed):
    """The published repositories' form: the tied configuration with thinker.lm_head.weight beside the
    token embedding in the one file. The head is given values of its own (the published one copies the
    embedding) so that a head read where the configuration ties it shows in the outputs; the official code
    ties it to the embedding at load."""
    from safetensors.torch import load_file, save_file

    model.save_pretrained(folder, safe_serialization=True)
    path = os.path.join(folder, "model.safetensors")
    tensors = load_file(path)
    assert HEAD not in tensors, "save_pretrained wrote the tied head"
    embedding = tensors["thinker.model.embed_tokens.weight"]
    generator = torch.Generator().manual_seed(seed + 1)
    tensors[HEAD] = (0.1 * torch.randn(embedding.shape, generator=generator)).to(embedding.dtype)
    save_file(tensors, path, metadata={"format": "pt"})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--config", choices=sorted(published_configs.CONFIGS), default="small")
    parser.add_argument("--seed", type=int, default=184)
    parser.add_argument("--layouts", default="single,sharded,untied,published", help="the checkpoint layouts to write")
    parser.add_argument("--precisions", default="float32,bfloat16", help="the precisions to compute in")
    parser.add_argument("--layers", type=int, default=None, help="layers in each tower (default: the configuration's)")
    parser.add_argument("--prompts", default=None, help="the prompts run on every clip")
    args = parser.parse_args()
    layouts = args.layouts.split(",")
    torch.manual_seed(args.seed)
    torch.use_deterministic_algorithms(True)
    windowed_audio_attention()

    from qwen_asr.core.transformers_backend import Qwen3ASRConfig, Qwen3ASRForConditionalGeneration
    from transformers import WhisperFeatureExtractor

    out = os.path.abspath(args.out)
    os.makedirs(os.path.join(out, "clips"), exist_ok=True)
    chosen = published_configs.CONFIGS[args.config]
    if args.layers:
        chosen = published_configs.with_layers(chosen, args.layers)
    config = Qwen3ASRConfig(**chosen)
    model = Qwen3ASRForConditionalGeneration(config).eval()
    fan_in = args.config in published_configs.FAN_IN
    reference_checkpoint.seeded(model, args.seed, fan_in=fan_in)
    model = model.to(torch.bfloat16)
    total = sum(p.numel() * 2 for p in model.parameters())
    if "single" in layouts:
        model.save_pretrained(os.path.join(out, "checkpoint", "single"), safe_serialization=True)
    if "sharded" in layouts:
        model.save_pretrained(os.path.join(out, "checkpoint", "sharded"), safe_serialization=True,
                              max_shard_size=max(total // 2 + 1, 1 << 20))
    if "published" in layouts:
        published_form(model, os.path.join(out, "checkpoint", "published"), args.seed)
    # One model in memory at a time: the 0.6B is 3.1 GB in float32.
    del model
    if "untied" in layouts:
        untied = copy.deepcopy(chosen)
        untied["thinker_config"]["text_config"]["tie_word_embeddings"] = False
        untied_model = Qwen3ASRForConditionalGeneration(Qwen3ASRConfig(**untied)).eval()
        reference_checkpoint.seeded(untied_model, args.seed, fan_in=fan_in)
        untied_model = untied_model.to(torch.bfloat16)
        head, embedding = untied_model.thinker.lm_head.weight, untied_model.thinker.model.embed_tokens.weight
        assert head.data_ptr() != embedding.data_ptr() and not torch.equal(head, embedding), "the head is tied"
        untied_model.save_pretrained(os.path.join(out, "checkpoint", "untied"), safe_serialization=True)
        del untied_model
    for layout in layouts:
        # generation_config.json is the generator's, not the towers'.
        os.remove(os.path.join(out, "checkpoint", layout, "generation_config.json"))

    processor = official_processor()
    extractor = WhisperFeatureExtractor(feature_size=128, sampling_rate=16000, hop_length=160, n_fft=400)
    clips = {}  # name: (features, each prompt's (ids, audio rows), what its files start with)
    for name, (text, _) in CLIPS.items():
        samples = speak(text, os.path.join(out, "clips", name + ".wav"))
        # As the official processor calls it: padding to the longest (one clip: none), no truncation.
        features = extractor(samples, sampling_rate=16000, padding=True, truncation=False,
                             return_attention_mask=True, return_tensors="pt")["input_features"][0]
        features.numpy().astype("<f4").tofile(os.path.join(out, name + ".features.f32"))
        prompts = {prompt: prompt_ids(processor, samples, prompt_text(context, language))
                   for prompt, (context, language) in PROMPTS.items()}
        layouts_ids = {layout: prompt_ids(processor, samples, prompt_text("", language, system=False))[0]
                       for layout, language in LAYOUTS.items()}
        clips[name] = (features, prompts, {"frames": features.shape[-1], "audio_rows": prompts["plain"][1],
                                           "prompts": {}, "layouts": layouts_ids,
                                           "prompt_ids": {prompt: ids for prompt, (ids, _) in prompts.items()}})
    # (file name's part, checkpoint, {clip: prompts run}). Each precision's model is loaded as the official
    # code loads a checkpoint: from_pretrained makes the audio tower's positional table (a buffer that
    # save_pretrained does not write) in the dtype asked for; converting the bfloat16 model to float32
    # instead keeps that table rounded to bfloat16, which moved the float32 rows by 8e-4.
    tied = [layout for layout in layouts if layout in ("single", "sharded")]
    chosen_prompts = tuple(args.prompts.split(",")) if args.prompts else None
    forms = [("", tied[0], {name: chosen_prompts or run_prompts or tuple(PROMPTS)
                            for name, (_, run_prompts) in CLIPS.items()})]
    forms += [(layout + ".", layout, {clip: prompts}) for layout, (clip, prompts) in
              (("untied", UNTIED), ("published", PUBLISHED)) if layout in layouts]
    for kind, layout, runs in forms:
        for precision in args.precisions.split(","):
            m = Qwen3ASRForConditionalGeneration.from_pretrained(os.path.join(out, "checkpoint", layout),
                                                                 dtype=getattr(torch, precision)).eval()
            for name, chosen_prompts in runs.items():
                features, prompts, result = clips[name]
                result = copy.deepcopy(result)
                for prompt in chosen_prompts:
                    context, language = PROMPTS[prompt]
                    ids = prompts[prompt][0]
                    result["rows"], outputs = run(m, features, ids)
                    result["prompts"][prompt] = dict(ids=ids, context=context, language=language, **outputs)
                with open(os.path.join(out, f"{name}.{kind}{precision}.json"), "w") as f:
                    json.dump(result, f)
            del m
    print(f"reference fixtures: {args.config} in {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
