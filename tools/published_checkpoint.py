#!/usr/bin/env python3
"""Writes a stand-in for a published Qwen3-ASR checkpoint (--size 0.6B, the default, or 1.7B) into a
Hugging Face cache, as the Hugging Face command-line tool leaves it (hub/models--Qwen--Qwen3-ASR-0.6B with
refs/main, blobs/ and a snapshot of links to them), with a vocabulary repository of an older layout
(mlx-community/Qwen3-ASR-0.6B-bf16) beside it.

The snapshot holds the published layout: every tensor of the thinker (the audio tower under
"thinker.audio_tower.", the text model under "thinker.model.") and the output head
"thinker.lm_head.weight" beside the token embedding, by name, shape and dtype (bfloat16); the 0.6B as one
model.safetensors, the 1.7B in two shards that split the bytes about evenly in module order, with
model.safetensors.index.json naming each tensor's shard (--layout single or sharded chooses otherwise);
vocab.json and merges.txt (the Qwen3 vocabulary from $TAMSEL_TEST_DATA); config.json. --head chooses the
head: tied (the default, as published: config.json ties the embeddings and the head tensor is a copy of
the embedding) or untied (config.json unties them and the head differs from the embedding: twice its
values, so the same greedy choices). No trained weights exist here, so the values are made, chosen with
--values:

  hello   (the default) the default pack's construction (tools/default_pack.py) at the size's widths: the
          decoder writes "hello world", then its end token, whatever it hears. Only the token embeddings
          and the head (one value per row: about 620 MB for the 0.6B) and a few rows of layer 0 hold data;
          every other tensor is zero and left as a hole of its file, so the 2 GB folder of the 0.6B costs
          about 0.7 GB of disk.
  random  every tensor random (about 4.6 GB written for the 1.7B), for timing: the route's real cost.
  holes   every tensor zero, all holes (almost no disk): for checks that never compute.

--form native writes the folder as transformers 5's own Qwen3-ASR class saves it (a user's re-save, or the
"-hf" repositories' form): the audio tower under "model.audio_tower." with its output projections as
"model.multi_modal_projector.linear_1."/"linear_2.", the text model under "model.language_model.", an untied
head as "lm_head.weight" (a tied one is not written), config.json with text_config and audio_config at the
top (the rotary base under rope_parameters, the head tied by the top key) and tokenizer.json in place of
vocab.json and merges.txt, no older vocabulary repository beside it.

--break (once or more) makes the cache one a user could have after something went wrong: missing-shard
(the second shard's link is absent, as after a cut download; sharded layout only), wrong-shape
(thinker.model.layers.3.mlp.up_proj.weight is [INTERMEDIATE, HIDDEN - 1], e.g. [3072, 1023]) or no-vocab
(no repository holds vocab.json).

usage: published_checkpoint.py HF_HOME [--size 0.6B|1.7B] [--layout single|sharded] [--head tied|untied]
                               [--values hello|random|holes] [--form official|native] [--break KIND]
                               [--tokenizer JSON]
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "testing"))
sys.path.insert(0, HERE)
import default_pack  # noqa: E402
from safetensors_file import write_entries  # noqa: E402

BASE_REPO = "Qwen/Qwen3-ASR-1.7B"
VOCAB_REPO = "mlx-community/Qwen3-ASR-1.7B-bf16"
REVISION = "0000000000000000000000000000000000017b00"
# The widths that differ between the published sizes (the rest is the same).
SIZES = {
    "0.6B": {"HIDDEN": 1024, "INTERMEDIATE": 3072, "ENC_D": 896, "ENC_HEADS": 14, "ENC_LAYERS": 18, "ENC_FFN": 3584,
             "BASE_REPO": "Qwen/Qwen3-ASR-0.6B", "VOCAB_REPO": "mlx-community/Qwen3-ASR-0.6B-bf16",
             "REVISION": "00000000000000000000000000000000000006b0"},
    "1.7B": {"HIDDEN": 2048, "INTERMEDIATE": 6144, "ENC_D": 1024, "ENC_HEADS": 16, "ENC_LAYERS": 24, "ENC_FFN": 4096,
             "BASE_REPO": BASE_REPO, "VOCAB_REPO": VOCAB_REPO, "REVISION": REVISION},
}
SHARDS = ["model-00001-of-00002.safetensors", "model-00002-of-00002.safetensors"]
SINGLE = "model.safetensors"
# The layout each size is published in.
LAYOUTS = {"0.6B": "single", "1.7B": "sharded"}
HEAD = "thinker.lm_head.weight"
INDEX = "model.safetensors.index.json"

# The published 1.7B model; --size replaces the widths that differ (SIZES).
HIDDEN, LAYERS, HEADS, KV_HEADS, HEAD_DIM, INTERMEDIATE, VOCAB = 2048, 28, 16, 8, 128, 6144, 151936
ENC_MEL, ENC_D, ENC_HEADS, ENC_LAYERS, ENC_FFN, ENC_CONV = 128, 1024, 16, 24, 4096, 480
ENC_FREQS = (ENC_MEL - 1) // 8 + 1
WRONG_SHAPE = "thinker.model.layers.3.mlp.up_proj.weight"  # [INTERMEDIATE, HIDDEN - 1]


# The official names -> transformers 5's native class's, first match.
NATIVE_NAMES = [("thinker.audio_tower.proj1.", "model.multi_modal_projector.linear_1."),
                ("thinker.audio_tower.proj2.", "model.multi_modal_projector.linear_2."),
                ("thinker.audio_tower.", "model.audio_tower."), ("thinker.model.", "model.language_model."),
                ("thinker.lm_head.", "lm_head.")]


def native_name(name):
    for official, native in NATIVE_NAMES:
        if name.startswith(official):
            return native + name[len(official):]
    return name


def native_config(untied):
    """config.json as transformers 5.27.1's Qwen3ASRConfig.save_pretrained writes it at these shapes."""
    text = {"attention_bias": False, "attention_dropout": 0.0, "bos_token_id": None, "eos_token_id": None,
            "head_dim": HEAD_DIM, "hidden_act": "silu", "hidden_size": HIDDEN, "initializer_range": 0.02,
            "intermediate_size": INTERMEDIATE, "layer_types": ["full_attention"] * LAYERS,
            "max_position_embeddings": 65536, "max_window_layers": 28, "model_type": "qwen3",
            "num_attention_heads": HEADS, "num_hidden_layers": LAYERS, "num_key_value_heads": KV_HEADS,
            "pad_token_id": None, "rms_norm_eps": 1e-06,
            "rope_parameters": {"rope_theta": 1000000.0, "rope_type": "default"}, "sliding_window": None,
            # The text model's own, which has no head: the top key ties.
            "tie_word_embeddings": False, "use_cache": True, "use_sliding_window": False, "vocab_size": VOCAB}
    audio = {"activation_dropout": 0.0, "activation_function": "gelu", "attention_dropout": 0.0, "d_model": ENC_D,
             "downsample_hidden_size": ENC_CONV, "dropout": 0.0, "encoder_attention_heads": ENC_HEADS,
             "encoder_ffn_dim": ENC_FFN, "encoder_layers": ENC_LAYERS, "initializer_range": 0.02,
             "max_position_embeddings": 13, "model_type": "qwen3_asr_encoder", "n_window": 50, "n_window_infer": 800,
             "num_mel_bins": ENC_MEL, "output_dim": HIDDEN, "scale_embedding": False}
    return {"architectures": ["Qwen3ASRForConditionalGeneration"], "audio_config": audio, "audio_token_id": 151676,
            "dtype": "bfloat16", "eos_token_id": [151643, 151645], "initializer_range": 0.02, "model_type": "qwen3_asr",
            "pad_token_id": 151645, "text_config": text, "tie_word_embeddings": not untied,
            "timestamp_token_id": 151705, "token_classification_bias": False, "transformers_version": "5.27.1"}


WIDTHS = ("HIDDEN", "LAYERS", "HEADS", "KV_HEADS", "HEAD_DIM", "INTERMEDIATE", "VOCAB",
          "ENC_MEL", "ENC_D", "ENC_HEADS", "ENC_LAYERS", "ENC_FFN", "ENC_CONV")


def layout(widths=None, head_rows=None):
    """(name, shape) of every tensor, in module order: the audio tower, the text model, then the head of
    head_rows outputs (the vocabulary's by default). widths: the WIDTHS that differ from this module's
    (the forced aligner's stand-in shares the layout)."""
    w = {name: globals()[name] for name in WIDTHS} | (widths or {})
    HIDDEN, LAYERS, HEADS, KV_HEADS, HEAD_DIM, INTERMEDIATE, VOCAB = (w[n] for n in WIDTHS[:7])
    ENC_MEL, ENC_D, ENC_HEADS, ENC_LAYERS, ENC_FFN, ENC_CONV = (w[n] for n in WIDTHS[7:])
    ENC_FREQS = (ENC_MEL - 1) // 8 + 1
    tensors = []
    enc = "thinker.audio_tower."
    for i, channels in enumerate([1, ENC_CONV, ENC_CONV]):
        tensors += [(f"{enc}conv2d{i + 1}.weight", [ENC_CONV, channels, 3, 3]), (f"{enc}conv2d{i + 1}.bias", [ENC_CONV])]
    tensors.append((enc + "conv_out.weight", [ENC_D, ENC_CONV * ENC_FREQS]))
    for layer in range(ENC_LAYERS):
        p = f"{enc}layers.{layer}."
        for name in ["q_proj", "k_proj", "v_proj", "out_proj"]:
            tensors += [(p + f"self_attn.{name}.weight", [ENC_D, ENC_D]), (p + f"self_attn.{name}.bias", [ENC_D])]
        for norm in ["self_attn_layer_norm", "final_layer_norm"]:
            tensors += [(p + norm + ".weight", [ENC_D]), (p + norm + ".bias", [ENC_D])]
        tensors += [(p + "fc1.weight", [ENC_FFN, ENC_D]), (p + "fc1.bias", [ENC_FFN]),
                    (p + "fc2.weight", [ENC_D, ENC_FFN]), (p + "fc2.bias", [ENC_D])]
    tensors += [(enc + "ln_post.weight", [ENC_D]), (enc + "ln_post.bias", [ENC_D]),
                (enc + "proj1.weight", [ENC_D, ENC_D]), (enc + "proj1.bias", [ENC_D]),
                (enc + "proj2.weight", [HIDDEN, ENC_D]), (enc + "proj2.bias", [HIDDEN])]
    dec = "thinker.model."
    tensors.append((dec + "embed_tokens.weight", [VOCAB, HIDDEN]))
    q_width, kv_width = HEADS * HEAD_DIM, KV_HEADS * HEAD_DIM
    for layer in range(LAYERS):
        p = f"{dec}layers.{layer}."
        tensors += [(p + "input_layernorm.weight", [HIDDEN]), (p + "post_attention_layernorm.weight", [HIDDEN]),
                    (p + "self_attn.q_proj.weight", [q_width, HIDDEN]), (p + "self_attn.k_proj.weight", [kv_width, HIDDEN]),
                    (p + "self_attn.v_proj.weight", [kv_width, HIDDEN]), (p + "self_attn.o_proj.weight", [HIDDEN, q_width]),
                    (p + "self_attn.q_norm.weight", [HEAD_DIM]), (p + "self_attn.k_norm.weight", [HEAD_DIM]),
                    (p + "mlp.gate_proj.weight", [INTERMEDIATE, HIDDEN]), (p + "mlp.up_proj.weight", [INTERMEDIATE, HIDDEN]),
                    (p + "mlp.down_proj.weight", [HIDDEN, INTERMEDIATE])]
    tensors.append((dec + "norm.weight", [HIDDEN]))
    tensors.append((HEAD, [head_rows or VOCAB, HIDDEN]))
    return tensors


def hello_values(chain, untied):
    """name -> produce() of the tensors that hold data in the "hello" construction; all others are zero.
    The head is the embedding, or (untied) twice it: other bits, the same greedy choices."""
    bf16 = default_pack.bf16_bits
    one = int(bf16(np.float32(1.0)))
    p = "thinker.model."

    def embedding(scale):
        return lambda: default_pack.constructed_embedding(
            chain, VOCAB, HIDDEN, np.uint16, int(bf16(np.float32(scale * default_pack.OTHER_SCALE))),
            int(bf16(np.float32(scale * default_pack.CHAIN_SCALE)))).tobytes()
    return {
        p + "embed_tokens.weight": embedding(1),
        HEAD: embedding(2 if untied else 1),
        p + "norm.weight": lambda: np.full(HIDDEN, one, np.uint16).tobytes(),
        p + "layers.0.post_attention_layernorm.weight": lambda: np.full(HIDDEN, one, np.uint16).tobytes(),
        p + "layers.0.mlp.gate_proj.weight": lambda: bf16(default_pack.constructed_gate_up(chain, INTERMEDIATE, HIDDEN)).tobytes(),
        p + "layers.0.mlp.up_proj.weight": lambda: bf16(default_pack.constructed_gate_up(chain, INTERMEDIATE, HIDDEN)).tobytes(),
        p + "layers.0.mlp.down_proj.weight": lambda: bf16(default_pack.constructed_down(chain, HIDDEN, INTERMEDIATE)).tobytes(),
    }


def random_values(name, shape, seed):
    """Uniform values of about the trained weights' size (norm weights near 1), made in blocks of rows."""
    def produce():
        rng = np.random.default_rng(seed)
        rows = shape[0]
        block = max(1, (1 << 24) // max(1, int(np.prod(shape[1:]))))
        parts = []
        for start in range(0, rows, block):
            part = rng.random((min(block, rows - start), *shape[1:]), dtype=np.float32)
            part = (part - 0.5) * 0.1 + (1.0 if "norm" in name and name.endswith(".weight") else 0.0)
            parts.append(default_pack.bf16_bits(part).tobytes())
        return b"".join(parts)
    return produce


def write_blob(repo_folder, name, write, revision=None):
    """Writes a file into blobs/ through write(path) and links the snapshot's name to it, as the hub does."""
    blob = hashlib.sha256(f"{repo_folder}/{name}".encode()).hexdigest()
    os.makedirs(os.path.join(repo_folder, "blobs"), exist_ok=True)
    write(os.path.join(repo_folder, "blobs", blob))
    snapshot = os.path.join(repo_folder, "snapshots", revision or REVISION)
    os.makedirs(snapshot, exist_ok=True)
    os.symlink(os.path.join("..", "..", "blobs", blob), os.path.join(snapshot, name))


def repository(hub, repo, revision=None):
    folder = os.path.join(hub, "models--" + repo.replace("/", "--"))
    os.makedirs(os.path.join(folder, "refs"), exist_ok=True)
    with open(os.path.join(folder, "refs", "main"), "w") as f:
        f.write(revision or REVISION)
    return folder


def text_writer(text):
    def write(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return write


def main():
    parser = argparse.ArgumentParser(description="Writes a stand-in for a published Qwen3-ASR checkpoint.")
    parser.add_argument("hf_home", help="the cache root (HF_HOME); the repositories go under its hub/")
    parser.add_argument("--size", choices=sorted(SIZES), default="0.6B")
    parser.add_argument("--layout", choices=["single", "sharded"], help="default: the size's published layout")
    parser.add_argument("--head", choices=["tied", "untied"], default="tied")
    parser.add_argument("--values", choices=["hello", "random", "holes"], default="hello")
    parser.add_argument("--form", choices=["official", "native"], default="official")
    parser.add_argument("--break", dest="broken", action="append", default=[],
                        choices=["missing-shard", "wrong-shape", "no-vocab"], help="may be given more than once")
    parser.add_argument("--tokenizer", default=default_pack.default_tokenizer(), help="the Qwen3 tokenizer.json")
    args = parser.parse_args()
    globals().update(SIZES[args.size])
    layout_name = args.layout or LAYOUTS[args.size]
    if "missing-shard" in args.broken and layout_name != "sharded":
        sys.exit("published checkpoint: --break missing-shard needs the sharded layout")
    untied = args.head == "untied"
    if not os.path.isfile(args.tokenizer):
        sys.exit(f"published checkpoint: no Qwen3 tokenizer at {args.tokenizer} (scripts/setup installs it)")
    hub = os.path.join(os.path.abspath(args.hf_home), "hub")
    native = args.form == "native"
    base = repository(hub, BASE_REPO)
    if native and "no-vocab" not in args.broken:
        with open(args.tokenizer, encoding="utf-8") as f:
            write_blob(base, "tokenizer.json", text_writer(f.read()))
    vocab_repo = None if native else repository(hub, VOCAB_REPO)
    with tempfile.TemporaryDirectory() as words:
        chain = default_pack.write_vocabulary(args.tokenizer, words)
        for name in [] if native else ["vocab.json", "merges.txt"]:
            with open(os.path.join(words, name), encoding="utf-8") as f:
                text = f.read()
            if name == "vocab.json" and "no-vocab" in args.broken:
                continue
            write_blob(base, name, text_writer(text))
            if name == "vocab.json":
                write_blob(vocab_repo, name, text_writer(text))

    tensors = layout()
    if "wrong-shape" in args.broken:
        tensors = [(n, [s[0], s[1] - 1] if n == WRONG_SHAPE else s) for n, s in tensors]
    made = hello_values(chain, untied) if args.values == "hello" else {}
    if native:
        # save_pretrained leaves a tied head out.
        tensors = [(native_name(n), s) for n, s in tensors if untied or n != HEAD]
        made = {native_name(n): produce for n, produce in made.items()}
    embedding_seed = next(i for i, (n, _) in enumerate(tensors) if n.endswith("model.embed_tokens.weight"))
    files = SHARDS if layout_name == "sharded" else [SINGLE]
    shard_of, entries, total = {}, [{} for _ in files], 0
    half = sum(2 * int(np.prod(s)) for _, s in tensors) // 2
    for seed, (name, shape) in enumerate(tensors):
        nbytes = 2 * int(np.prod(shape))
        if args.values == "random":
            # A tied head is the embedding's copy: the same values.
            produce = random_values(name, shape, embedding_seed if name == HEAD and not untied else seed)
        else:
            produce = made.get(name, lambda: None)
        shard = 0 if len(files) == 1 or total + nbytes <= half else 1
        entries[shard][name] = ("BF16", shape, nbytes, produce)
        shard_of[name] = files[shard]
        total += nbytes
    if len(files) > 1:
        index = {"metadata": {"total_size": total}, "weight_map": dict(sorted(shard_of.items()))}
        write_blob(base, INDEX, text_writer(json.dumps(index, indent=2)))
    for i, name in enumerate(files):
        if "missing-shard" in args.broken and i == 1:
            continue
        write_blob(base, name, lambda path, e=entries[i]: write_entries(path, e, {"format": "pt"}))
    config = native_config(untied) if native else {"architectures": ["Qwen3ASRForConditionalGeneration"], "model_type": "qwen3_asr",
              "thinker_config": {"text_config": {"hidden_size": HIDDEN, "num_hidden_layers": LAYERS,
                                                 "num_attention_heads": HEADS, "num_key_value_heads": KV_HEADS,
                                                 "head_dim": HEAD_DIM, "intermediate_size": INTERMEDIATE,
                                                 "vocab_size": VOCAB, "tie_word_embeddings": not untied,
                                                 "rms_norm_eps": 1e-06, "rope_theta": 1000000,
                                                 "rope_scaling": {"rope_type": "default", "type": "default",
                                                                  "mrope_section": [24, 20, 20], "interleaved": True}},
                                 "audio_config": {"num_mel_bins": ENC_MEL, "d_model": ENC_D,
                                                  "encoder_attention_heads": ENC_HEADS, "encoder_layers": ENC_LAYERS,
                                                  "encoder_ffn_dim": ENC_FFN, "downsample_hidden_size": ENC_CONV,
                                                  "output_dim": HIDDEN, "n_window": 50, "n_window_infer": 800}}}
    write_blob(base, "config.json", text_writer(json.dumps(config, indent=2)))
    print(f"published checkpoint: wrote {args.values} values, {layout_name}, {args.head} head, {args.form} form"
          f"{' (' + ', '.join(args.broken) + ')' if args.broken else ''} "
          f"under {hub}", file=sys.stderr)


if __name__ == "__main__":
    main()
