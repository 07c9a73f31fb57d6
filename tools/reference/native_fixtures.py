#!/usr/bin/env python3
"""The transformers-native form beside fixtures.py's output: transformers 5's own Qwen3-ASR class
(transformers.models.qwen3_asr) given the official checkpoint's weights, saved by its save_pretrained as a
user who re-saves the model with transformers 5 has it, and its outputs on that folder as a second
reference. Run in the native environment (scripts/reference), after fixtures.py wrote OUT.

usage: native_fixtures.py OUT [--precisions float32,bfloat16] [--forms native,native-head]

Reads OUT/checkpoint/single (or sharded): its config.json and tensors, renamed to the native class's
modules (RENAMES). Writes into OUT:
  checkpoint/native/          config.json and model.safetensors as the native class's save_pretrained
                              writes them (the text configuration a "qwen3" one, its rotary base under
                              rope_parameters; the audio tower's projections as the multimodal projector)
  checkpoint/native-head/     the same with lm_head.weight of values of its own beside the tied
                              configuration, which transformers 5 reads as the head (with_head)
  NAME.native.PRECISION.json  fixtures.py's form of NATIVE's clips and prompts, from the native class: on
                              the official features and prompt ids. A clip over eight seconds is among
                              them: the native class attends within the audio tower's windows itself.
  NAME.native-head.PRECISION.json  the same of the native form with a head of its own, NATIVE_HEAD's
and fails unless the native class's float32 outputs agree with the official code's (OUT/NAME.float32.json)
within BOUND and choose the same greedy tokens: two implementations of one function. Except on a clip under
one chunk of the audio tower (100 mel frames, SUB_CHUNK): there the native class pads the mel with zeros to
a whole chunk before its convolutions, and the official code does not, so that the last rows' convolutions
see the padding's values in place of their zero border; the difference is printed, not refused (the engine
follows the official code there, and engine_reference_tests holds it to the official outputs).
"""
import argparse
import glob
import json
import os
import shutil
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from fixtures import greedy  # noqa: E402

# The official checkpoint's names -> the native class's, first match.
RENAMES = [
    ("thinker.audio_tower.proj1.", "model.multi_modal_projector.linear_1."),
    ("thinker.audio_tower.proj2.", "model.multi_modal_projector.linear_2."),
    ("thinker.audio_tower.", "model.audio_tower."),
    ("thinker.model.", "model.language_model."),
    ("thinker.lm_head.", "lm_head."),
]
# Each form's clips and the prompts run.
NATIVE = {"weather": ("language",), "long": ("language",), "short": ("language",)}
SUB_CHUNK = 100  # mel frames: a clip of fewer is one part-chunk
NATIVE_HEAD = {"weather": ("language",)}
HEAD_SEED = 186
# Relative, as the engine's float32 bound: two float32 implementations differ by their summation orders.
BOUND = 5e-6
AUDIO_TOKEN = 151676


def renamed(name):
    for official, native in RENAMES:
        if name.startswith(official):
            return native + name[len(official):]
    raise ValueError(f"{name}: outside the official checkpoint's modules")


def native_config(official):
    """The native class's configuration of the official config.json's model."""
    from transformers.models.qwen3_asr import Qwen3ASRConfig

    thinker = official["thinker_config"]
    text, audio = thinker["text_config"], thinker["audio_config"]
    tied = text["tie_word_embeddings"]
    return Qwen3ASRConfig(
        text_config={"model_type": "qwen3", **{key: text[key] for key in (
            "hidden_size", "num_hidden_layers", "num_attention_heads", "num_key_value_heads", "head_dim",
            "intermediate_size", "vocab_size", "rms_norm_eps", "hidden_act")},
            # Audio and text rows have one position in all three of the official sections: plain RoPE.
            "rope_parameters": {"rope_type": "default", "rope_theta": text["rope_theta"]},
            "tie_word_embeddings": tied},
        audio_config={key: audio[key] for key in (
            "num_mel_bins", "d_model", "encoder_attention_heads", "encoder_layers", "encoder_ffn_dim",
            "downsample_hidden_size", "output_dim", "n_window", "n_window_infer", "activation_function")},
        audio_token_id=thinker["audio_token_id"], tie_word_embeddings=tied)


def save_native(official_folder, folder):
    from safetensors.torch import load_file
    from transformers.models.qwen3_asr import Qwen3ASRForConditionalGeneration

    with open(os.path.join(official_folder, "config.json")) as f:
        config = native_config(json.load(f))
    tensors = {}
    for path in sorted(glob.glob(os.path.join(official_folder, "*.safetensors"))):
        tensors.update({renamed(name): value for name, value in load_file(path).items()})
    model = Qwen3ASRForConditionalGeneration(config).eval()
    missing, unexpected = model.load_state_dict(tensors, strict=False)
    assert not unexpected, f"not the native class's: {unexpected}"
    assert set(missing) <= ({"lm_head.weight"} if config.tie_word_embeddings else set()), f"not in the checkpoint: {missing}"
    del tensors
    model.tie_weights()
    model.to(torch.bfloat16).save_pretrained(folder, safe_serialization=True)
    os.remove(os.path.join(folder, "generation_config.json"))  # the generator's, not the towers'


def with_head(folder, head_folder):
    """The native form with lm_head.weight of values of its own beside the tied configuration. Where the
    official code ties the head to the embedding whatever the file holds, transformers 5 leaves a pair that
    differs untied: the file's head is the head."""
    from safetensors.torch import load_file, save_file

    os.makedirs(head_folder)
    shutil.copyfile(os.path.join(folder, "config.json"), os.path.join(head_folder, "config.json"))
    tensors = load_file(os.path.join(folder, "model.safetensors"))
    embedding = tensors["model.language_model.embed_tokens.weight"]
    generator = torch.Generator().manual_seed(HEAD_SEED)
    tensors["lm_head.weight"] = (0.1 * torch.randn(embedding.shape, generator=generator)).to(embedding.dtype)
    save_file(tensors, os.path.join(head_folder, "model.safetensors"), metadata={"format": "pt"})


def run(model, features, ids):
    """(audio rows, greedy()'s outputs) of the native class: the features padded to whole chunks of the
    audio tower, as the native processor hands them over, with the mask of the real frames."""
    chunk = 2 * model.config.audio_config.n_window
    frames = features.shape[-1]
    padded = -(-frames // chunk) * chunk
    feats = torch.zeros(1, features.shape[0], padded, dtype=model.dtype)
    feats[0, :, :frames] = features
    mask = torch.zeros(1, padded, dtype=torch.long)
    mask[0, :frames] = 1
    with torch.no_grad():
        rows = model.get_audio_features(feats, mask).pooler_output
        input_ids = torch.tensor([list(ids)])
        embed = model.get_input_embeddings()
        embeds = embed(input_ids)
        embeds = embeds.masked_scatter((input_ids == AUDIO_TOKEN)[..., None].expand_as(embeds), rows.to(embeds.dtype))

        def forward(embeds):
            if embeds is None:
                return model(input_ids=input_ids, attention_mask=torch.ones_like(input_ids), input_features=feats,
                             input_features_mask=mask, use_cache=False).logits
            return model(inputs_embeds=embeds, attention_mask=torch.ones(embeds.shape[:2], dtype=torch.long),
                         use_cache=False).logits
        outputs = greedy(forward, embed, embeds)
    return rows.float().numpy().tolist(), outputs


def differences(got, want):
    """(max |got − want|, that over max |want|)."""
    worst = max(abs(a - b) for a, b in zip(got, want))
    return worst, worst / max(abs(b) for b in want)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("out")
    parser.add_argument("--precisions", default="float32,bfloat16")
    parser.add_argument("--forms", default="native,native-head")
    args = parser.parse_args()
    forms = args.forms.split(",")
    torch.manual_seed(0)
    torch.use_deterministic_algorithms(True)
    from transformers.models.qwen3_asr import Qwen3ASRForConditionalGeneration
    from transformers.utils import logging

    logging.disable_progress_bar()
    out = os.path.abspath(args.out)
    official_folder = next(os.path.join(out, "checkpoint", layout) for layout in ("single", "sharded")
                           if os.path.isdir(os.path.join(out, "checkpoint", layout)))
    folder = os.path.join(out, "checkpoint", "native")
    save_native(official_folder, folder)
    if "native-head" in forms:
        with_head(folder, os.path.join(out, "checkpoint", "native-head"))
    # (form, its clips, whether it computes the official code's function)
    for form, clips, official_function in (("native", NATIVE, True), ("native-head", NATIVE_HEAD, False)):
        if form not in forms:
            continue
        for precision in args.precisions.split(","):
            model = Qwen3ASRForConditionalGeneration.from_pretrained(os.path.join(out, "checkpoint", form),
                                                                     dtype=getattr(torch, precision)).eval()
            tied = torch.equal(model.lm_head.weight, model.get_input_embeddings().weight)
            assert tied == official_function, f"{form}: the head is {'' if tied else 'not '}the embedding"
            for name, prompts in clips.items():
                with open(os.path.join(out, f"{name}.{precision}.json")) as f:
                    official = json.load(f)
                features = torch.from_numpy(np.fromfile(os.path.join(out, name + ".features.f32"), "<f4").reshape(128, -1))
                result = {key: official[key] for key in ("frames", "audio_rows", "layouts", "prompt_ids")}
                result["prompts"] = {}
                for prompt in prompts:
                    want = official["prompts"][prompt]
                    result["rows"], outputs = run(model, features, want["ids"])
                    result["prompts"][prompt] = dict(ids=want["ids"], context=want["context"],
                                                     language=want["language"], **outputs)
                    if precision == "float32" and official_function:
                        got = dict(zip(outputs["top_ids"], outputs["top_logits"]))
                        padded = official["frames"] < SUB_CHUNK
                        # Padded, a token may cross the list's end: the ids both list are compared.
                        pairs = [(got.get(i, float("inf")), v) for i, v in zip(want["top_ids"], want["top_logits"])
                                 if i in got or not padded]
                        worst, error = differences([a for a, _ in pairs], [b for _, b in pairs])
                        same = sum(a == b for a, b in zip(outputs["greedy"], want["greedy"]))
                        print(f"native fixtures: {name} {prompt}: the native class against the official code: "
                              f"logits {error:.2g} ({worst:.2g} at most), greedy {same} of {len(want['greedy'])}"
                              + (f" ({official['frames']} frames, under one chunk: the native class pads the mel to "
                                 f"{SUB_CHUNK} frames before its convolutions, the official code does not)"
                                 if padded else ""), file=sys.stderr)
                        if not padded and (error > BOUND or same != len(want["greedy"])):
                            sys.exit(f"native fixtures: the native class does not compute the official function on {name}")
                with open(os.path.join(out, f"{name}.{form}.{precision}.json"), "w") as f:
                    json.dump(result, f)
            del model
    print(f"native fixtures: in {folder}", file=sys.stderr)


if __name__ == "__main__":
    main()
