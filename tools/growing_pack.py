#!/usr/bin/env python3
"""Writes a speech-model pack whose text grows with the audio, as a trained model's does: the 0.6B shapes in
the default pack's format (tools/default_pack.py), decoder 8-bit affine group 64, encoder 8-bit as the
default pack's or bfloat16 (--encoder bf16, the precision the pulse bench runs). Its decoder writes the
words of TEXT in order, each once the audio it would carry is heard: the next word while fewer than
RATE × (audio rows) ÷ ROWS_PER_SECOND words are written, else its end token <|im_end|>. So a dictation's text
grows by about four tokens a second of audio, and at the key's release the words of the last audio are
still to be written, which is the finish a trained model leaves.

How: every encoder row is one constant row (the encoder's last projection has zero weights and a bias of
AUDIO_SCALE on dimension AUDIO_DIM; the layers before it keep random weights, so the encoder costs what a
trained one does). The decoder is the default pack's chain (one-hot embeddings, layer 0's MLP maps each
word to the next) with a count beside it. Every word also carries TEXT_DIM. Layer 0's attention has zero
queries, so every row attends evenly to all the rows before it, and its values carry AUDIO_DIM and TEXT_DIM:
its output holds a/n and t/n, the shares of audio rows and of written words among the n rows in view.
One more unit of layer 0's MLP, gated on K·(t − RATE·a/ROWS_PER_SECOND)/n, writes the end token's
dimension once the words written reach what the audio carries, past the next word's score. The ratio needs
no knowledge of n, and the ring's eviction drops audio rows and the words written over them together.
Every constructed group holds at most one non-zero value, so its quantization is exact.

The pack is written once: a folder that holds this recipe's stamp is left alone (the default pack's lock
and stamp rules).

usage: growing_pack.py OUTPUT_FOLDER [--encoder 8|bf16] [--tokenizer TOKENIZER_JSON]
"""
import argparse
import fcntl
import json
import os
import shutil
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import default_pack as dp  # noqa: E402
from default_pack import HIDDEN, INTERMEDIATE, VOCAB, LAYERS, HEADS, KV_HEADS, HEAD_DIM  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "testing"))
from safetensors_file import write_entries  # noqa: E402

# Distinct words, each one token of the vocabulary (a word twice would give its token two successors).
TEXT = ("please send this report to our finance team before friday and remind everyone that tomorrow the group meets "
        "at nine in room four because several people still travel back after their long trip so bring your "
        "laptop charger notes questions about budget plans for next year also need three volunteers who "
        "can help with dinner where new members will talk over coffee cake while music plays behind them "
        "thank you very much see soon")
RATE = 4.0  # words a second of audio
ROWS_PER_SECOND = 12.5  # encoder rows (80 ms each)
RECIPE = f"growing-pack/2 {RATE} {TEXT}"
STAMP = "growing-pack.json"

# The 8-bit products of the VNNI paths quantise their input per row and group of 64 to 8 bits, so each
# share (a small value that must keep its precision) has a group of its own, in the attention's output and
# in the residual stream alike.
OTHER_DIM = 0  # every token outside the text
TEXT_DIM, AUDIO_DIM, END_DIM = 768, 769, 770  # a word; an encoder row; the end token
AUDIO_SHARE_DIM, TEXT_SHARE_DIM = 896, 960  # layer 0's attention output in the residual stream
AUDIO_VALUE, TEXT_VALUE = 0, 64  # the same in kv head 0's values (query head 0's output)
SCALE = 8.0  # embedding values, and the encoder row's
SHARE = 0.1  # attention output per unit share, small beside the embedding so the norms barely move
NEXT = 80.0  # what a chain unit adds on the next word's dimension
GAIN = 600.0  # the end unit's gate per word of lead over n × the norm's scale (about 10 at n = 170)
END_WEIGHT = 1.0


def normed(values):
    """An RMS-normed one-hot row's values (weight one): a row of k equal values becomes √(HIDDEN / k)."""
    return np.sqrt(HIDDEN / values)


def constructed(words):
    """Makers of the embedding (without the end token's row) and of layer 0's matrices, for the word ids."""
    n = len(words)
    assert n + 1 < 128, "the words keep to the first two groups"
    word_in = normed(2)  # a word row: SCALE on its own dimension and on TEXT_DIM
    other_in = normed(1)
    audio_in = normed(1)

    def embedding():
        e = np.zeros((VOCAB, HIDDEN), np.float32)
        e[:, OTHER_DIM] = SCALE
        for i, token in enumerate(words):
            e[token, OTHER_DIM] = 0
            e[token, i + 1] = SCALE
            e[token, TEXT_DIM] = SCALE
        return e

    def value():  # [KV_HEADS · HEAD_DIM, HIDDEN]: kv head 0 carries the two markers
        w = np.zeros((KV_HEADS * HEAD_DIM, HIDDEN), np.float32)
        w[AUDIO_VALUE, AUDIO_DIM] = 1.0
        w[TEXT_VALUE, TEXT_DIM] = 1.0
        return w

    def output():  # [HIDDEN, HEADS · HEAD_DIM]: query head 0 (on kv head 0) into the share dimensions
        w = np.zeros((HIDDEN, HEADS * HEAD_DIM), np.float32)
        w[AUDIO_SHARE_DIM, AUDIO_VALUE] = SHARE / audio_in
        w[TEXT_SHARE_DIM, TEXT_VALUE] = SHARE / word_in
        return w

    end_unit = 192  # in another group of 64 than the last word's unit, whose output it shares
    assert n + 1 < end_unit

    def gate():  # unit 0 reads any other token, unit i ≥ 1 word i − 1; the end unit the lead t − RATE·a
        w = np.zeros((INTERMEDIATE, HIDDEN), np.float32)
        for unit in range(n + 1):
            w[unit, unit] = 1.0
        w[end_unit, TEXT_SHARE_DIM] = GAIN / SHARE
        w[end_unit, AUDIO_SHARE_DIM] = -GAIN / SHARE * RATE / ROWS_PER_SECOND
        return w

    def up():
        w = gate()
        w[end_unit] = 0
        w[end_unit, OTHER_DIM] = 1.0
        w[end_unit, TEXT_DIM] = 1.0
        return w

    def down():  # unit i writes NEXT on word i (the last word's successor is the end token)
        w = np.zeros((HIDDEN, INTERMEDIATE), np.float32)
        for unit in range(n + 1):
            target = unit + 1 if unit < n else END_DIM
            w[target, unit] = NEXT / (other_in if unit == 0 else word_in) ** 2
        w[END_DIM, end_unit] = END_WEIGHT
        return w

    return embedding, value, output, gate, up, down


def decoder_tensors(t, words, end):
    embedding, value, output, gate, up, down = constructed(words)

    def with_end():
        e = embedding()
        e[end, OTHER_DIM] = 0
        e[end, END_DIM] = SCALE
        return e

    t.quantized("decoder.embed_tokens", VOCAB, HIDDEN, with_end)
    t.ones("decoder.norm.weight", [HIDDEN])
    q_width, kv_width = HEADS * HEAD_DIM, KV_HEADS * HEAD_DIM
    for layer in range(LAYERS):
        p = f"decoder.layers.{layer}."
        t.ones(p + "input_layernorm.weight", [HIDDEN])
        t.ones(p + "post_attention_layernorm.weight", [HIDDEN])
        t.ones(p + "self_attn.q_norm.weight", [HEAD_DIM])
        t.ones(p + "self_attn.k_norm.weight", [HEAD_DIM])
        t.zero_quantized(p + "self_attn.q_proj", q_width, HIDDEN)
        t.zero_quantized(p + "self_attn.k_proj", kv_width, HIDDEN)
        if layer == 0:
            t.quantized(p + "self_attn.v_proj", kv_width, HIDDEN, value)
            t.quantized(p + "self_attn.o_proj", HIDDEN, q_width, output)
            t.quantized(p + "mlp.gate_proj", INTERMEDIATE, HIDDEN, gate)
            t.quantized(p + "mlp.up_proj", INTERMEDIATE, HIDDEN, up)
            t.quantized(p + "mlp.down_proj", HIDDEN, INTERMEDIATE, down)
        else:
            t.zero_quantized(p + "self_attn.v_proj", kv_width, HIDDEN)
            t.zero_quantized(p + "self_attn.o_proj", HIDDEN, q_width)
            t.zero_quantized(p + "mlp.gate_proj", INTERMEDIATE, HIDDEN)
            t.zero_quantized(p + "mlp.up_proj", INTERMEDIATE, HIDDEN)
            t.zero_quantized(p + "mlp.down_proj", HIDDEN, INTERMEDIATE)
        r = f"decoder.research_adapters.{layer}."
        t.zeros(r + "q_A", [HIDDEN, dp.RESEARCH_RANK])
        t.zeros(r + "q_B", [dp.RESEARCH_RANK, q_width])
        t.zeros(r + "v_A", [HIDDEN, dp.RESEARCH_RANK])
        t.zeros(r + "v_B", [dp.RESEARCH_RANK, kv_width])


def word_ids(tokenizer):
    """The ids of TEXT's words (the first without its space, as the default pack spells its first) and of
    the end token."""
    vocab = tokenizer["model"]["vocab"]
    words = TEXT.split(" ")
    if len(set(words)) != len(words):
        sys.exit("growing pack: a word of the text comes twice")
    ids = []
    for piece in [words[0]] + [" " + w for w in words[1:]]:
        spelled = dp.byte_level(piece)
        if spelled not in vocab:
            sys.exit(f"growing pack: {piece!r} is not one token of the vocabulary")
        ids.append(vocab[spelled])
    end = [t["id"] for t in tokenizer.get("added_tokens", []) if t.get("content") == dp.END_TOKEN]
    if len(end) != 1:
        sys.exit(f"growing pack: the vocabulary has no {dp.END_TOKEN}")
    return ids, end[0]


def write_pack(folder, tokenizer_path, encoder):
    dp.write_vocabulary(tokenizer_path, folder)
    with open(tokenizer_path, encoding="utf-8") as f:
        words, end = word_ids(json.load(f))
    tensors = dp.Tensors()
    decoder_tensors(tensors, words, end)
    row = np.zeros(HIDDEN, np.float32)
    row[AUDIO_DIM] = SCALE
    dp.encoder_tensors(tensors, seed=62, dense=encoder == "bf16", output=row)
    metadata = {"format": "tamsel-mlx-pack/1", "model_architecture": "qwen3-asr-0.6b", "decoder_quant": "8",
                "encoder_quant": "none" if encoder == "bf16" else "8"}
    write_entries(os.path.join(folder, "model.safetensors"), tensors.entries, metadata, align=16384)
    with open(os.path.join(folder, STAMP), "w", encoding="utf-8") as f:
        json.dump({"recipe": f"{RECIPE} encoder {encoder}", "text": TEXT, "tokens": words, "rate": RATE}, f)


def is_current(folder, encoder):
    try:
        with open(os.path.join(folder, STAMP), encoding="utf-8") as f:
            return json.load(f).get("recipe") == f"{RECIPE} encoder {encoder}"
    except (OSError, ValueError):
        return False


def main():
    parser = argparse.ArgumentParser(description="Writes a model pack whose text grows with the audio.")
    parser.add_argument("folder", help="the pack folder (left alone when it already holds this pack)")
    parser.add_argument("--encoder", choices=["8", "bf16"], default="8")
    parser.add_argument("--tokenizer", default=dp.default_tokenizer(), help="the Qwen3 tokenizer.json")
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    if not os.path.isfile(args.tokenizer):
        sys.exit(f"growing pack: no Qwen3 tokenizer at {args.tokenizer} (scripts/setup installs it)")
    os.makedirs(os.path.dirname(folder), exist_ok=True)
    with open(folder + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if is_current(folder, args.encoder):
            return
        partial = f"{folder}.partial-{os.getpid()}"
        shutil.rmtree(partial, ignore_errors=True)
        os.makedirs(partial)
        try:
            write_pack(partial, args.tokenizer, args.encoder)
            shutil.rmtree(folder, ignore_errors=True)
            os.rename(partial, folder)
        finally:
            shutil.rmtree(partial, ignore_errors=True)
    print(f"growing pack: wrote {folder}")


if __name__ == "__main__":
    main()
