#!/usr/bin/env python3
"""The tree's fixture of the transformers-native form: transformers 5's own Qwen3-ASR class
(transformers.models.qwen3_asr: Qwen3ASRConfig, Qwen3ASRForConditionalGeneration) given the weights of the
tree's official checkpoint (tools/testing/reference/checkpoint/single, the official code's seeded model),
saved by its save_pretrained, and its outputs on the tree's shortest clip. Run in the native environment
(tools/reference/requirements-native.txt), from the repository root:

  python tools/reference/native_form_fixture.py [OUT]     (default: tools/testing/native-form)

The weights are the official checkpoint's, so the tree keeps them once: OUT holds the config.json the
native class's save_pretrained wrote (kilobytes), and the script fails unless every tensor that
save_pretrained wrote is the official checkpoint's under the native name (the tensor names below), bit for
bit, so that the official tensors renamed are the native folder's. OUT/short.float32.json: the native
class's outputs in fixtures.py's form (the first step's 256 largest logits, 20 greedy tokens with their
top-two margins and 16 largest logits per step), computed in float32 from the folder as from_pretrained
loads it, on the official features and prompt ids of tools/testing/reference/short.float32.json (the
"language" prompt: 26 ids, 8 audio rows). The engine's test is engine/streaming/tests/native_form_test.cpp.
"""
import json
import os
import sys
import tempfile

import numpy as np
import torch

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
REFERENCE = os.path.join(ROOT, "tools", "testing", "reference")
CLIP, PROMPT = "short", "language"
AUDIO_TOKEN = 151676  # <|audio_pad|>
GREEDY_STEPS, TOP_LOGITS, STEP_LOGITS = 20, 256, 16  # as fixtures.py's
# The official checkpoint's names -> the native class's, first match.
NATIVE_NAMES = [("thinker.audio_tower.proj1.", "model.multi_modal_projector.linear_1."),
                ("thinker.audio_tower.proj2.", "model.multi_modal_projector.linear_2."),
                ("thinker.audio_tower.", "model.audio_tower."), ("thinker.model.", "model.language_model."),
                ("thinker.lm_head.", "lm_head.")]


def native_name(name):
    for official, native in NATIVE_NAMES:
        if name.startswith(official):
            return native + name[len(official):]
    sys.exit(f"native form fixture: {name} is outside the official checkpoint's modules")


def native_config(official):
    """The native class's configuration of the official config.json's model: the same shapes, the rotary
    base as transformers 5 keeps it (audio and text rows have one position in all three official sections:
    plain RoPE)."""
    from transformers.models.qwen3_asr import Qwen3ASRConfig

    thinker = official["thinker_config"]
    text, audio = thinker["text_config"], thinker["audio_config"]
    return Qwen3ASRConfig(
        text_config={"model_type": "qwen3", "rope_parameters": {"rope_type": "default", "rope_theta": text["rope_theta"]},
                     **{key: text[key] for key in ("hidden_size", "num_hidden_layers", "num_attention_heads",
                                                   "num_key_value_heads", "head_dim", "intermediate_size", "vocab_size",
                                                   "rms_norm_eps", "hidden_act")}},
        audio_config={key: audio[key] for key in ("num_mel_bins", "d_model", "encoder_attention_heads", "encoder_layers",
                                                  "encoder_ffn_dim", "downsample_hidden_size", "output_dim", "n_window",
                                                  "n_window_infer", "activation_function")},
        audio_token_id=thinker["audio_token_id"], tie_word_embeddings=text["tie_word_embeddings"])


def outputs(model, features, ids):
    """fixtures.py's first-step and greedy outputs of the native class: the features padded to whole chunks
    of the audio tower with the mask of the real frames, as the native processor hands them over; each later
    step the whole forward again over the input embeddings with the chosen tokens' appended."""
    chunk = 2 * model.config.audio_config.n_window
    frames = features.shape[-1]
    feats = torch.zeros(1, features.shape[0], -(-frames // chunk) * chunk)
    feats[0, :, :frames] = features
    mask = torch.zeros(1, feats.shape[-1], dtype=torch.long)
    mask[0, :frames] = 1
    input_ids = torch.tensor([ids])
    embed = model.get_input_embeddings()
    with torch.no_grad():
        rows = model.get_audio_features(feats, mask).pooler_output
        embeds = embed(input_ids)
        embeds = embeds.masked_scatter((input_ids == AUDIO_TOKEN)[..., None].expand_as(embeds), rows.to(embeds.dtype))
        tokens, margins, step_ids, step_logits, first = [], [], [], [], None
        for step in range(GREEDY_STEPS):
            if step == 0:
                out = model(input_ids=input_ids, attention_mask=torch.ones_like(input_ids), input_features=feats,
                            input_features_mask=mask, use_cache=False)
            else:
                out = model(inputs_embeds=embeds, attention_mask=torch.ones(embeds.shape[:2], dtype=torch.long),
                            use_cache=False)
            logits = out.logits[0, -1].float()
            first = logits if first is None else first
            top = torch.topk(logits, 2)
            tokens.append(int(top.indices[0]))
            margins.append(float(top.values[0] - top.values[1]))
            order = torch.argsort(logits, descending=True, stable=True)[:STEP_LOGITS]
            step_ids.append(order.tolist())
            step_logits.append(logits[order].tolist())
            embeds = torch.cat([embeds, embed(torch.tensor([[tokens[-1]]]))], dim=1)
    order = torch.argsort(first, descending=True, stable=True)[:TOP_LOGITS]
    return {"ids": ids, "top_ids": order.tolist(), "top_logits": first[order].tolist(), "greedy": tokens,
            "margins": margins, "step_ids": step_ids, "step_logits": step_logits}


def main():
    out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tools", "testing", "native-form"))
    torch.manual_seed(0)
    torch.use_deterministic_algorithms(True)
    from safetensors.torch import load_file
    from transformers.models.qwen3_asr import Qwen3ASRForConditionalGeneration
    from transformers.utils import logging

    logging.disable_progress_bar()
    official_folder = os.path.join(REFERENCE, "checkpoint", "single")
    with open(os.path.join(official_folder, "config.json")) as f:
        config = native_config(json.load(f))
    official = {native_name(name): value for name, value in load_file(os.path.join(official_folder, "model.safetensors")).items()}
    model = Qwen3ASRForConditionalGeneration(config).eval()
    missing, unexpected = model.load_state_dict(official, strict=False)
    if unexpected or set(missing) - ({"lm_head.weight"} if config.tie_word_embeddings else set()):
        sys.exit(f"native form fixture: not the native class's modules: {unexpected or missing}")
    model.tie_weights()
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as saved:
        model.to(torch.bfloat16).save_pretrained(saved, safe_serialization=True)
        written = load_file(os.path.join(saved, "model.safetensors"))
        # What the tree does not keep must be what it does: the official tensors under their native names.
        for name, value in written.items():
            if name not in official or value.dtype != official[name].dtype or not torch.equal(value, official[name]):
                sys.exit(f"native form fixture: save_pretrained wrote {name} otherwise than the official checkpoint holds it")
        if set(official) - set(written) - ({"lm_head.weight"} if config.tie_word_embeddings else set()):
            sys.exit("native form fixture: save_pretrained left out " + ", ".join(sorted(set(official) - set(written))))
        with open(os.path.join(saved, "config.json")) as f:
            text = f.read()
        with open(os.path.join(out, "config.json"), "w") as f:
            f.write(text)
        native = Qwen3ASRForConditionalGeneration.from_pretrained(saved, dtype=torch.float32).eval()
    with open(os.path.join(REFERENCE, f"{CLIP}.float32.json")) as f:
        ids = json.load(f)["prompts"][PROMPT]["ids"]
    features = torch.from_numpy(np.fromfile(os.path.join(REFERENCE, f"{CLIP}.features.f32"), "<f4").reshape(128, -1))
    result = {"clip": CLIP, "prompt": PROMPT, **outputs(native, features, ids)}
    with open(os.path.join(out, f"{CLIP}.float32.json"), "w") as f:
        json.dump(result, f)
    print(f"native form fixture: {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
