#!/usr/bin/env python3
"""Writes a speech-model pack whose text grows with the speech, as a trained model's does: the 0.6B shapes in
the default pack's format (tools/default_pack.py), decoder 8-bit affine group 64, encoder 8-bit as the
default pack's or bfloat16 (--encoder bf16, the precision the pulse bench runs). Its decoder writes the
words of TEXT in order, RATE words a second of speech (silence writes nothing): the next word once its
speech is heard, a guess (another word, GUESSES') while the speech of the next word is nearly but not wholly
heard, and its end token <|im_end|> before that. The next pulse, rewinding the guess over more speech,
revises it into the word, so the road's verification rejects a rewound token and decodes on in one-row
steps, as over a trained model's changed mind; at the key's release the speech after the last pulse still
owes its words.

How: the encoder hears speech. Its first convolution's channel 0 takes each mel bin's normalised level
above SPEECH_LEVEL (digital silence sits at the floor, 8 below the loudest value, and the zeros that pad
a partial chunk stay below it too), the next two average it, conv_out sums it over the frequencies onto
ENERGY_DIM of the residual stream, which no layer writes (the out_proj and fc2 rows of that dimension are
zero, the rest of every layer keeps random weights, so the encoder costs what a trained one does), and
proj1 and proj2 turn its layer-normed level into a row of AUDIO_DIM (speech) or SILENT_DIM (silence).
The decoder is the default pack's chain (one-hot embeddings, layer 0's MLP maps each word to the next)
with a count beside it. Every word and guess also carries TEXT_DIM (a guess GUESS_DIM, which counts as
text), and the prompt's audio-start marker, once in the fixed prefix, SINK_DIM. Layer 0's attention has
zero queries, so every row attends evenly to all the rows before it, and its values carry the three
markers: its output holds a/n, t/n and 1/n, the shares of speech rows, of written words and of the marker
among the n rows in view. Two more units of layer 0's MLP read the lead of the words over the speech,
t + 1 − RATE·a/ROWS_PER_SECOND (the +1 from the marker's share): one writes GUESS_DIM (a guess of the
next word outscores the word) once the lead is positive, the other the end token past GUESS_BAND; a third
ends the text after a guess. The ratios need no knowledge of n, and the ring's eviction drops audio rows
and the words written over them together. Every constructed group holds at most one non-zero value (or
one value and zeros), so its quantization is exact.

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
from default_pack import HIDDEN, INTERMEDIATE, VOCAB, LAYERS, HEADS, KV_HEADS, HEAD_DIM, ENC_FREQS  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "testing"))
from safetensors_file import write_entries  # noqa: E402

# Distinct words, each one token of the vocabulary (a word twice would give its token two successors).
TEXT = ("please send this report to our finance team before friday and remind everyone that tomorrow the group meets "
        "at nine in room four because several people still travel back after their long trip so bring your "
        "laptop charger notes questions about budget plans for next year also need three volunteers who "
        "can help with dinner where new members will talk over coffee cake while music plays behind them "
        "thank you very much see soon")
# Each guess one token, none a word of TEXT: the guess of TEXT's word i is GUESSES' word i.
GUESSES = ("apple river garden window yellow pencil silver orange basket candle forest island jacket kitten ladder "
           "mirror needle pepper rabbit saddle tiger tunnel velvet wagon anchor bottle carpet dragon engine feather "
           "guitar hammer jungle lemon magnet ocean palace rocket salad turtle violin walnut banana helmet lizard "
           "marble quilt robot spider tomato umbrella whistle yogurt bucket cherry dolphin eagle fossil glacier "
           "harbor ivory jelly kettle lantern pillow crystal shovel blanket button cookie coconut medal puppet ribbon")
RATE = 3.2  # words a second of speech (espeak-ng's en-us at its default speed says about as many)
ROWS_PER_SECOND = 12.5  # encoder rows (80 ms each)
GUESS_BAND = 0.2  # words: the lead past which the end token outscores a guess (plus the guess's own score)
RECIPE = f"growing-pack/4 {RATE} {GUESS_BAND} {TEXT} / {GUESSES}"
STAMP = "growing-pack.json"
SINK_TOKEN = 151669  # <|audio_start|>: once in the prompt's fixed prefix, which the ring never evicts

# The 8-bit products of the VNNI paths quantise their input per row and group of 64 to 8 bits, so each
# share (a small value that must keep its precision) has a group of its own, in the attention's output and
# in the residual stream alike.
OTHER_DIM = 0  # every token outside the text
TEXT_DIM, AUDIO_DIM, END_DIM, SILENT_DIM, GUESS_DIM, SINK_DIM = 768, 769, 770, 771, 772, 773
SINK_SHARE_DIM, AUDIO_SHARE_DIM, TEXT_SHARE_DIM = 832, 896, 960  # layer 0's attention output
AUDIO_VALUE, TEXT_VALUE, SINK_VALUE = 0, 64, 128  # kv head 0 (query head 0) and kv head 1 (query head 2)
SCALE = 8.0  # embedding values, and the encoder row's
SHARE = 0.1  # attention output per unit share, small beside the embedding so the norms barely move
NEXT = 80.0  # what a chain unit adds on the next word's dimension
GAIN = 600.0  # the lead units' gate per word of lead over n × the norm's scale (about 10 at n = 170)
END_WEIGHT = 4.0  # the end unit past the guess unit (GUESS_WEIGHT), so that the end outscores a guess
GUESS_WEIGHT = 0.5
END_UNIT, GUESS_UNIT, AFTER_GUESS_UNIT = 192, 256, 320  # each in a group of 64 of its own

# The encoder's speech detector.
ENERGY_DIM = 447  # the slowest sine of the positions: about 0 over a chunk's 13 rows
SPEECH_LEVEL = 0.2  # normalised log-mel (speech bins reach 0.5 to 1.5; the floor is about -0.7, padding 0)
LEVEL_GAIN = 10.0  # the first convolution's channel 0 per unit of level above SPEECH_LEVEL
ENERGY_SCALE = 2000.0  # conv_out's sum onto ENERGY_DIM, large beside the random layers' residual
SPEECH_FROM, SPEECH_FULL = 4.0, 12.0  # layer-normed ENERGY_DIM: silence about 0, speech about 30


def normed(values):
    """An RMS-normed one-hot row's values (weight one): a row of k equal values becomes √(HIDDEN / k)."""
    return np.sqrt(HIDDEN / values)


def constructed(words, guesses, sink):
    """Makers of the embedding (without the end token's row) and of layer 0's matrices, for the word ids."""
    n = len(words)
    assert n + 1 < 128 and len(guesses) == n, "the words keep to the first two groups, each with its guess"
    word_in = normed(2)  # a word row: SCALE on its own dimension and on TEXT_DIM; a guess's on GUESS_DIM
    other_in = normed(1)
    audio_in = normed(1)

    def embedding():
        e = np.zeros((VOCAB, HIDDEN), np.float32)
        e[:, OTHER_DIM] = SCALE
        for i, (token, guess) in enumerate(zip(words, guesses)):
            e[[token, guess], OTHER_DIM] = 0
            e[[token, guess], i + 1] = SCALE
            e[token, TEXT_DIM] = SCALE
            e[guess, GUESS_DIM] = SCALE
        e[sink, SINK_DIM] = SCALE
        return e

    def value():  # [KV_HEADS · HEAD_DIM, HIDDEN]: kv heads 0 and 1 carry the markers
        w = np.zeros((KV_HEADS * HEAD_DIM, HIDDEN), np.float32)
        w[AUDIO_VALUE, AUDIO_DIM] = 1.0
        w[TEXT_VALUE, [TEXT_DIM, GUESS_DIM]] = 1.0
        w[SINK_VALUE, SINK_DIM] = 1.0
        return w

    def output():  # [HIDDEN, HEADS · HEAD_DIM]: query heads 0 and 2 into the share dimensions
        w = np.zeros((HIDDEN, HEADS * HEAD_DIM), np.float32)
        w[AUDIO_SHARE_DIM, AUDIO_VALUE] = SHARE / audio_in
        w[TEXT_SHARE_DIM, TEXT_VALUE] = SHARE / word_in
        w[SINK_SHARE_DIM, 2 * HEAD_DIM] = SHARE / word_in  # query head 2 reads kv head 1; the sink row has two values
        return w

    assert n + 1 < END_UNIT

    def lead(w, unit, offset):  # the gate t + offset − RATE·a/ROWS_PER_SECOND, per n
        w[unit, TEXT_SHARE_DIM] = GAIN / SHARE
        w[unit, AUDIO_SHARE_DIM] = -GAIN / SHARE * RATE / ROWS_PER_SECOND
        w[unit, SINK_SHARE_DIM] = GAIN / SHARE * offset

    def gate():  # unit 0 reads any other token, unit i ≥ 1 word (or guess) i − 1; then the lead units
        w = np.zeros((INTERMEDIATE, HIDDEN), np.float32)
        for unit in range(n + 1):
            w[unit, unit] = 1.0
        lead(w, GUESS_UNIT, 1.0)
        lead(w, END_UNIT, 1.0 - GUESS_BAND)
        w[AFTER_GUESS_UNIT, GUESS_DIM] = 1.0
        return w

    def up():
        w = gate()
        for unit in (END_UNIT, GUESS_UNIT):
            w[unit] = 0
            w[unit, [OTHER_DIM, TEXT_DIM, GUESS_DIM]] = 1.0
        return w

    def down():  # unit i writes NEXT on word i (the last word's successor is the end token)
        w = np.zeros((HIDDEN, INTERMEDIATE), np.float32)
        for unit in range(n + 1):
            target = unit + 1 if unit < n else END_DIM
            w[target, unit] = NEXT / (other_in if unit == 0 else word_in) ** 2
        # and 2·SCALE on TEXT_DIM whatever the current token (a word's own SCALE and SCALE more, or 2·SCALE
        # after another token), so that a word outscores its guess by the same margin after any token
        w[TEXT_DIM, :n] = SCALE / word_in ** 2
        w[END_DIM, END_UNIT] = END_WEIGHT
        w[GUESS_DIM, GUESS_UNIT] = GUESS_WEIGHT
        w[END_DIM, AFTER_GUESS_UNIT] = 2 * NEXT / word_in ** 2  # past the next word and its guess
        return w

    return embedding, value, output, gate, up, down


def decoder_tensors(t, words, guesses, end):
    embedding, value, output, gate, up, down = constructed(words, guesses, SINK_TOKEN)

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


def speech_detector(name, make):
    """The encoder's tensors that hear speech (see the module's note); None keeps the random ones."""
    def edited(change):
        def build():
            w = make()
            change(w)
            return w
        return build

    def first_conv(w):  # [out, kh, kw, in]: channel 0 the centre bin's level above SPEECH_LEVEL
        w[0] = 0
        w[0, 1, 1, 0] = LEVEL_GAIN

    def averaging_conv(w):  # channel 0 the mean of channel 0 around it; no other channel feeds it
        w[0] = 0
        w[0, :, :, 0] = 1.0 / 9

    def conv_out(w):  # [ENC_D, channels · frequencies]: channel 0 over the 16 frequencies onto ENERGY_DIM
        w[ENERGY_DIM] = 0
        w[ENERGY_DIM, :ENC_FREQS] = ENERGY_SCALE / ENC_FREQS

    def unwritten(w):  # no layer writes ENERGY_DIM
        w[ENERGY_DIM] = 0

    def proj1(w):  # units 0 and 64 past SPEECH_FROM and SPEECH_FULL: their difference ramps from 0 to the span
        w[:] = 0
        w[[0, 64], ENERGY_DIM] = 1.0

    def proj1_bias(b):
        b[0], b[64] = -SPEECH_FROM, -SPEECH_FULL

    def proj2(w):  # speech: SCALE on AUDIO_DIM; silence: SCALE on SILENT_DIM (its bias)
        w[:] = 0
        step = SCALE / (SPEECH_FULL - SPEECH_FROM)
        w[AUDIO_DIM, 0], w[AUDIO_DIM, 64] = step, -step
        w[SILENT_DIM, 0], w[SILENT_DIM, 64] = -step, step

    def proj2_bias(b):
        b[SILENT_DIM] = SCALE

    if name == "encoder.conv2d1.weight":
        return edited(first_conv)
    if name == "encoder.conv2d1.bias":
        return edited(lambda b: b.__setitem__(0, -LEVEL_GAIN * SPEECH_LEVEL))
    if name in ("encoder.conv2d2.weight", "encoder.conv2d3.weight"):
        return edited(averaging_conv)
    if name.startswith("encoder.conv_out"):
        return edited(conv_out)
    if name.endswith(("self_attn.out_proj", "self_attn.out_proj.weight", ".fc2", ".fc2.weight")):
        return edited(unwritten)
    if name.startswith("encoder.proj1"):
        return edited(proj1_bias if name.endswith(".bias") else proj1)
    if name.startswith("encoder.proj2"):
        return edited(proj2_bias if name.endswith(".bias") else proj2)
    return None


def token_ids(vocab, text):
    """The ids of a text's words, the first without its space (as the default pack spells its first)."""
    words = text.split(" ")
    if len(set(words)) != len(words):
        sys.exit("growing pack: a word comes twice")
    ids = []
    for piece in [words[0]] + [" " + w for w in words[1:]]:
        spelled = dp.byte_level(piece)
        if spelled not in vocab:
            sys.exit(f"growing pack: {piece!r} is not one token of the vocabulary")
        ids.append(vocab[spelled])
    return ids


def word_ids(tokenizer):
    """The ids of TEXT's words, of their guesses (as many) and of the end token."""
    vocab = tokenizer["model"]["vocab"]
    words, guesses = token_ids(vocab, TEXT), token_ids(vocab, GUESSES)[:len(TEXT.split(" "))]
    if len(guesses) != len(words) or set(words) & set(guesses):
        sys.exit("growing pack: every word needs a guess of its own, none a word of the text")
    end = [t["id"] for t in tokenizer.get("added_tokens", []) if t.get("content") == dp.END_TOKEN]
    if len(end) != 1:
        sys.exit(f"growing pack: the vocabulary has no {dp.END_TOKEN}")
    return words, guesses, end[0]


def write_pack(folder, tokenizer_path, encoder):
    dp.write_vocabulary(tokenizer_path, folder)
    with open(tokenizer_path, encoding="utf-8") as f:
        words, guesses, end = word_ids(json.load(f))
    tensors = dp.Tensors()
    decoder_tensors(tensors, words, guesses, end)
    dp.encoder_tensors(tensors, seed=62, dense=encoder == "bf16", construct=speech_detector)
    metadata = {"format": "tamsel-mlx-pack/1", "model_architecture": "qwen3-asr-0.6b", "decoder_quant": "8",
                "encoder_quant": "none" if encoder == "bf16" else "8"}
    write_entries(os.path.join(folder, "model.safetensors"), tensors.entries, metadata, align=16384)
    guessed = GUESSES.split(" ")[:len(words)]
    with open(os.path.join(folder, STAMP), "w", encoding="utf-8") as f:
        json.dump({"recipe": f"{RECIPE} encoder {encoder}", "text": TEXT, "guesses": " ".join(guessed),
                   "tokens": words, "rate": RATE}, f)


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
