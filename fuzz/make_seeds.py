#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ and the dictionaries of fuzz/dictionaries/ from the project's own test fixtures: the JSON texts of the
protocol, defaults and pack tests, and small files in the layouts the engine tests build (WAV,
safetensors, pack folders, checkpoint shards, vocabularies). Inputs that once failed a target are kept
beside the seeds as corpus/<target>/regression-*; this script leaves them alone.

  python3 fuzz/make_seeds.py
"""
import hashlib
import json
import os
import re
import struct

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")
RAW = re.compile(r'R"\((.*?)\)"', re.S)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def dictionary(target, words):
    """An AFL++ dictionary: one quoted keyword a line, non-printable bytes as \\xNN."""
    os.makedirs(os.path.join(ROOT, "fuzz", "dictionaries"), exist_ok=True)
    def quoted(raw):
        return "".join(chr(b) if 32 <= b < 127 and b not in (34, 92) else "\\x%02x" % b for b in raw)
    raws = {w.encode("utf-8") if isinstance(w, str) else w for w in words}
    lines = ['"%s"' % quoted(w) for w in sorted(raws, key=lambda w: (len(w), w)) if w]
    with open(os.path.join(ROOT, "fuzz", "dictionaries", target + ".dict"), "w", encoding="ascii") as out:
        out.write("\n".join(lines) + "\n")


def json_words(texts):
    """The keys and short strings of JSON texts, quoted as they appear in JSON."""
    words = set()
    def walk(value):
        if isinstance(value, dict):
            for key, inner in value.items():
                words.add(json.dumps(key) + ":")
                walk(inner)
        elif isinstance(value, list):
            for inner in value:
                walk(inner)
        elif isinstance(value, str) and len(value) <= 24:
            words.add(json.dumps(value))
    for text in texts:
        walk(json.loads(text))
    return words


JSON_SYNTAX = ["{", "}", "[", "]", ":", ",", "\"", "null", "true", "false", "-0", "1e308", "\\u0000", "\\ud800", "\\/"]
SAFETENSORS_WORDS = ['"dtype":', '"shape":', '"data_offsets":', '"__metadata__":', '"F16"', '"BF16"', '"F32"', '"F64"',
                     '"I8"', '"I32"', '"I64"', '"U8"', '"U32"', '"BOOL"', '"F8_E4M3"']
ENTRY = "\n--- "


def raw_strings(*paths):
    """The raw string literals of the test sources, adjacent literals joined, in file order."""
    texts = []
    for path in paths:
        source = open(os.path.join(ROOT, path), encoding="utf-8").read()
        for run in re.finditer(r'(?:R"\(.*?\)"\s*)+', source, re.S):
            texts.append("".join(RAW.findall(run.group(0))))
    return texts


def json_texts(*paths):
    out = []
    for text in raw_strings(*paths):
        try:
            json.loads(text)
        except ValueError:
            continue
        if text not in out:
            out.append(text)
    return out


def entries(files):
    """One input of the folder targets: each file as "\\n--- <name>\\n" and its bytes."""
    return b"".join(b"\n--- " + name.encode() + b"\n" + data for name, data in files)


def safetensors(tensors, metadata=None, align=8):
    """tensors: name -> (dtype tag, shape, bytes). Data in name order; the data section starts at a
    multiple of `align` and so does each tensor."""
    header, data = {}, b""
    for name in sorted(tensors):
        tag, shape, raw = tensors[name]
        data += b"\0" * (-len(data) % align)
        header[name] = {"dtype": tag, "shape": shape, "data_offsets": [len(data), len(data) + len(raw)]}
        data += raw
    if metadata:
        header["__metadata__"] = metadata
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * (-(8 + len(text)) % align)
    return struct.pack("<Q", len(text)) + text + data


def f16(*values):
    return struct.pack("<%de" % len(values), *values)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def zeros16(shape):
    count = 1
    for extent in shape:
        count *= extent
    return ("F16", shape, b"\0" * (2 * count))


def wav(fmt_tag, channels, rate, bits, frames, extra_chunks=b""):
    block = channels * bits // 8
    fmt = struct.pack("<HHIIHH", fmt_tag, channels, rate, rate * block, block, bits)
    if fmt_tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE with the PCM sub-format
        fmt += struct.pack("<HHI", 22, bits, 0) + struct.pack("<H", 1) + bytes.fromhex("000000001000800000aa00389b71")
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra_chunks
    body += b"data" + struct.pack("<I", len(frames)) + frames
    return b"RIFF" + struct.pack("<I", len(body)) + body


def protocol_seeds():
    client = json_texts("protocol/envelope/tests/client_messages_test.cpp", "protocol/envelope/tests/reader_fuzz_test.cpp",
                        "protocol/envelope/tests/input_messages_test.cpp", "protocol/envelope/tests/envelope_test.cpp")
    server = json_texts("protocol/envelope/tests/server_messages_test.cpp", "protocol/envelope/tests/reader_fuzz_test.cpp",
                        "protocol/service/tests/status_stats_mods_test.cpp", "protocol/service/tests/job_records_test.cpp",
                        "protocol/service/tests/live_caption_records_test.cpp", "protocol/envelope/tests/input_messages_test.cpp",
                        "protocol/envelope/tests/envelope_test.cpp")
    envelope = lambda text: isinstance(json.loads(text), dict) and len(json.loads(text)) == 1
    dictionary("client_message", JSON_SYNTAX + sorted(json_words(t for t in client if envelope(t))))
    dictionary("server_message", JSON_SYNTAX + sorted(json_words(t for t in server if envelope(t))))
    dictionary("frame_reader", ["\0\0\0\x01", "\0\x10\0\0", "\x01", "\0"] + JSON_SYNTAX)
    for i, text in enumerate([t for t in client if envelope(t)][:30]):
        write("client_message", "seed-%02d.json" % i, text)
    for i, text in enumerate([t for t in server if envelope(t)][:30]):
        write("server_message", "seed-%02d.json" % i, text)
    # Frames: a message, an audio block, both back to back, and a length prefix cut short.
    frame = lambda kind, payload: struct.pack(">I", 1 + len(payload)) + bytes([kind]) + payload
    message = frame(0, client[0].encode())
    audio = frame(1, struct.pack(">QQ", 5, 16000) + f32(0.0, 0.5, -1.0, 1e-3))
    write("frame_reader", "message", b"\x00" + message)
    write("frame_reader", "audio", b"\x07" + audio)
    write("frame_reader", "both", b"\x2a" + message + audio + message[:2])
    write("frame_reader", "too-large", b"\x01" + struct.pack(">I", 20000000) + b"\x00")
    texts = json_texts("protocol/wire/tests/json_coding_test.cpp", "protocol/wire/tests/handshake_test.cpp",
                       "protocol/wire/tests/identifiers_test.cpp")
    dictionary("json", JSON_SYNTAX)
    for i, text in enumerate(texts[:12] + [r'{"a":[1,-2,3.5e10,"\u00e9\/\ud83d\ude00"],"b":null,"c":true}']):
        write("json", "seed-%02d.json" % i, text)


def defaults_seeds():
    texts = json_texts("platform/defaults/tests/defaults_coding_test.cpp", "platform/defaults/tests/user_defaults_test.cpp")
    suites = [t for t in texts if isinstance(json.loads(t), dict)]
    suites.append(json.dumps({"count": 3, "ratio": 0.25, "name": "x", "on": True, "list": [1, "a"],
                              "when": {"$date": 1700000000.5}, "nested": {"$object": {"$date": "kept"}}}, indent=2))
    dictionary("defaults_file", JSON_SYNTAX + ['"$date":', '"$data":', '"$object":', '{"$date":0}'])
    for i, text in enumerate(suites[:12]):
        write("defaults_file", "seed-%02d.json" % i, text)


def vocabulary_seeds():
    """Vocabulary documents as the file and the store's buckets hold them, and those of the tests."""
    texts = json_texts("engine/vocabulary/tests/personal_vocabulary_test.cpp")
    example = {"entries": [{"added": "2025-03-14T09:26:53Z", "dictated": {"3f9a0c1b2d4e": 4}, "source": "manual",
                            "spelling": "Kubernetes"}],
               "removed": [{"at": "2025-03-15T10:00:00Z", "spelling": "Kafka"}], "schema": 1}
    full = {"entries": [{"spelling": "AC/DC", "source": "glossary", "weight": 2.5, "swipe": False, "languages": ["en", "de"],
                         "note": "band", "added": "2025-01-01T00:00:00Z", "dictated": {"a": 1, "b": 2}},
                        {"spelling": "Caf\u00e9", "source": "typing", "weight": None}], "schema": 7, "removed": []}
    documents = [json.dumps(example, indent=2, sort_keys=True), json.dumps(example, separators=(",", ":"), sort_keys=True),
                 json.dumps(full)] + [t for t in texts if t.startswith("{")]
    dictionary("vocabulary_document", JSON_SYNTAX + ['"schema":', '"entries":', '"removed":', '"spelling":', '"source":',
                                                     '"weight":', '"swipe":', '"languages":', '"note":', '"added":',
                                                     '"dictated":', '"at":', '"manual"', '"glossary"', '"typing"',
                                                     '"dictationCorrection"', '"dictationHistory"',
                                                     '"2025-03-14T09:26:53Z"'])
    for i, text in enumerate(documents[:16]):
        write("vocabulary_document", "seed-%02d.json" % i, text)


def cloud_seeds():
    """Shared-folder records as the cloud store writes them (sorted, compact), the records of its
    tests, file names and a replica file."""
    texts = json_texts("platform/cloud_kv/tests/cloud_record_test.cpp", "platform/cloud_kv/tests/two_process_test.cpp")
    def record(key, version, device, value=None):
        fields = {"deleted": value is None, "device": device, "format": 1, "key": key, "version": version}
        if value is not None:
            fields["value"] = value
        return json.dumps(fields, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    texts += [record("settings.v1.languages.selected", 3, "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0",
                     {"at": 1700000000.25, "v": ["English", "French"]}),
              record("vocabulary.v1.0a", 1, "A", {"$data": "eyJzY2hlbWEiOjF9"}),
              record("player.prefs.audio", 9007199254740991, "B", {"$date": 1700000000.5}),
              record("gone", 2, "C"),
              "settings.v1.languages.selected.tkv", "%2E.%2Fx.tkv", "caf%C3%A9.tkv", "k.sync-conflict-1.tkv",
              json.dumps({"account": "/mnt/shared", "device": "D1", "format": 1, "entries": [
                  dict(json.loads(record("a", 1, "D1", "x")), pending=True),
                  dict(json.loads(record("b", 3, "D2")), pending=False)]}, indent=2, sort_keys=True)]
    dictionary("cloud_record_file", JSON_SYNTAX + ['"format":', '"key":', '"device":', '"version":', '"deleted":',
                                                   '"value":', '"pending":', '"account":', '"entries":', '"$data":',
                                                   '"$date":', '"$object":', ".tkv", "%2E", "%2F", "9007199254740991"])
    for i, text in enumerate(texts):
        write("cloud_record_file", "seed-%02d" % i, text)


def audio_seeds():
    dictionary("wav", [b"RIFF", b"WAVE", b"fmt ", b"data", b"LIST", b"fact", b"\x01\0", b"\x03\0", b"\xfe\xff", b"\x10\0", b"\x20\0"])
    dictionary("audio_file", [b"RIFF", b"WAVE", b"fmt ", b"data", b"LIST", b"fact", b"FORM", b"AIFF", b"AIFC", b"COMM",
                              b"SSND", b"fLaC", b"OggS", b"\x01\0", b"\x03\0", b"\xfe\xff", b"\x10\0", b"\x18\0", b"\x20\0"])
    for target in ("wav", "audio_file"):
        write(target, "pcm24-stereo", wav(1, 2, 44100, 24, bytes(range(12))))
    write("audio_file", "pcm16-mono", wav(1, 1, 16000, 16, struct.pack("<4h", 0, 32767, -32768, 100)))
    write("audio_file", "float-stereo", wav(3, 2, 48000, 32, f32(0.5, -0.5, 1.0, 0.0)))
    write("wav", "pcm16-mono", wav(1, 1, 16000, 16, struct.pack("<4h", 0, 32767, -32768, 100)))
    write("wav", "float-stereo", wav(3, 2, 48000, 32, f32(0.5, -0.5, 1.0, 0.0)))
    write("wav", "extensible", wav(0xFFFE, 1, 16000, 16, struct.pack("<2h", 1, -1)))
    # ffmpeg writes a LIST chunk before the data (the WAV test's fixture).
    info = b"INFO" + b"ISFT" + struct.pack("<I", 14) + b"Lavf60.16.100\0"
    write("wav", "list-chunk", wav(1, 1, 16000, 16, struct.pack("<2h", 7, -7), b"LIST" + struct.pack("<I", len(info)) + info))


def tensor_seeds():
    plain = safetensors({"a": ("F32", [2, 2], f32(1, 2, 3, 4)), "b": ("BF16", [3], b"\x80\x3f" * 3),
                         "c": ("I32", [1], struct.pack("<i", -5)), "d": ("U8", [0], b""), "e": ("BOOL", [2], b"\x01\x00")},
                        {"format": "pt"})
    for target in ("safetensors_header", "mx_safetensors", "punct_safetensors", "draft_head"):
        dictionary(target, JSON_SYNTAX + SAFETENSORS_WORDS)
    dictionary("timing_head", JSON_SYNTAX + SAFETENSORS_WORDS + ['"tamsel-timing-head/1"', '"cross-encoder"', '"format":', '"kind":'])
    for target in ("safetensors_header", "mx_safetensors"):
        write(target, "plain.safetensors", plain)
        write(target, "empty.safetensors", safetensors({}))
    write("safetensors_header", "short", b"\x10\0\0\0\0\0\0\0{}")
    write("punct_safetensors", "start.safetensors",
          safetensors({"embedding.weight": ("F16", [3, 2], f16(0, 1, 2, 3, 4, 5)), "out.weight": ("F16", [2, 2, 1], f16(1, 0, 0, 1))},
                      {"task": "start"}))
    # The timing head's tensors, at the narrowest widths its checks allow (rank 128).
    r, h, a, e, q, ffn = 128, 8, 8, 8, 8, 8
    head = {"query.0.weight": zeros16([h, q]), "query.0.bias": zeros16([h]), "query.2.weight": zeros16([2 * r, h]),
            "query.2.bias": zeros16([2 * r]), "key.weight": zeros16([r, a]), "key.bias": zeros16([r]),
            "encoder_key.weight": zeros16([r, e]), "local.weight": zeros16([r, r, 3]), "local.bias": zeros16([r]),
            "cross_gate": zeros16([1])}
    for block in ("blocks.0", "blocks.1"):
        for norm in (".audio_norm", ".query_norm", ".ffn.0"):
            head[block + norm + ".weight"] = zeros16([r])
            head[block + norm + ".bias"] = zeros16([r])
        head[block + ".attention.in_proj_weight"] = zeros16([3 * r, r])
        head[block + ".attention.in_proj_bias"] = zeros16([3 * r])
        head[block + ".attention.out_proj.weight"] = zeros16([r, r])
        head[block + ".attention.out_proj.bias"] = zeros16([r])
        head[block + ".ffn.1.weight"] = zeros16([ffn, r])
        head[block + ".ffn.1.bias"] = zeros16([ffn])
        head[block + ".ffn.3.weight"] = zeros16([r, ffn])
        head[block + ".ffn.3.bias"] = zeros16([r])
    write("timing_head", "head.safetensors", safetensors(head, {"format": "tamsel-timing-head/1", "kind": "cross-encoder"}))
    width, inner = 64, 64
    draft = {"norm.weight": zeros16([width]), "fc1.weight": zeros16([inner, 2 * width]), "fc2.weight": zeros16([width, inner]),
             "vocab": ("I32", [4], struct.pack("<4i", 0, 1, 2, 3))}
    write("draft_head", "head.safetensors", safetensors(draft))


def config_seeds(published):
    """config.json texts for checkpoint_config: the published 0.6B's (read, too wide to run), tiny ones the
    target runs (head widths 16 to 256, one key head, the transformers-native form, "mrope"), and ones the
    reader refuses (80 mel bins, other windows)."""
    dictionary("checkpoint_config", JSON_SYNTAX + sorted(json_words([json.dumps(published)])) +
               ['"mrope"', '"type":', '"default"', '"text_config":', '"audio_config":', '"rope_parameters":',
                '"rope_theta":', '"partial_rotary_factor":', '"layer_types":', '"full_attention"'])
    write("checkpoint_config", "published-0.6b", json.dumps(published))

    def tiny(head_dim, kv=2, native=False, rope=None, **audio):
        text = {"hidden_size": 64, "num_hidden_layers": 1, "num_attention_heads": 4, "num_key_value_heads": kv,
                "head_dim": head_dim, "intermediate_size": 128, "vocab_size": 151936, "tie_word_embeddings": True,
                "rope_scaling": rope or {"rope_type": "default", "mrope_section": [head_dim // 2], "interleaved": True}}
        towers = {"text_config": text, "audio_config": dict({"d_model": 128, "encoder_attention_heads": 2, "encoder_layers": 1,
                                                             "encoder_ffn_dim": 128, "downsample_hidden_size": 8,
                                                             "output_dim": 64, "n_window": 50, "n_window_infer": 800}, **audio)}
        return json.dumps(dict({"model_type": "qwen3_asr"}, **(towers if native else {"thinker_config": towers})))
    write("checkpoint_config", "tiny-head-16", tiny(16))
    write("checkpoint_config", "tiny-head-64", tiny(64))
    write("checkpoint_config", "tiny-head-128", tiny(128, kv=1))
    write("checkpoint_config", "tiny-head-256", tiny(256, rope={"type": "mrope", "mrope_section": [48, 40, 40]}))
    write("checkpoint_config", "tiny-native", tiny(128, native=True))
    native = json.loads(tiny(128, native=True))
    native["text_config"]["rope_parameters"] = {"rope_type": "default", "rope_theta": 1000000.0}
    native["text_config"]["layer_types"] = ["full_attention"]
    write("checkpoint_config", "tiny-native-rope-parameters", json.dumps(native))
    write("checkpoint_config", "tiny-fused-audio", tiny(128, d_model=256, encoder_attention_heads=4))
    write("checkpoint_config", "refused-mel-80", tiny(128, num_mel_bins=80))
    write("checkpoint_config", "refused-window", tiny(128, n_window=51, n_window_infer=816))


def folder_seeds():
    shard = safetensors({"thinker.model.norm.weight": ("F32", [2], f32(1, 1)),
                         "thinker.audio_tower.conv2d1.weight": ("F32", [1, 1, 2, 1], f32(1, 2)),
                         "thinker.lm_head.weight": ("F16", [1, 2], f16(0, 1))})
    folder_words = [ENTRY, ".safetensors\n"] + JSON_SYNTAX + SAFETENSORS_WORDS
    dictionary("checkpoint_folder", folder_words + ['"thinker.model.', '"thinker.audio_tower.', 'conv2d', '.weight"',
                                                    ENTRY + "model.safetensors.index.json\n", '"weight_map"'])
    dictionary("pack_folder", folder_words + [ENTRY + "pack/", ENTRY + ".chunks/", "layout.json\n", "model.safetensors\n",
                                             "load-config.json\n", "adapter.safetensors\n"] + sorted(json_words(
        [json.dumps({"format": "tamsel-pack/2", "chunker": {"name": "", "min": 0, "avg": 0, "max": 0, "level": 0, "align": 0},
                     "files": [{"path": "", "size": 0, "sha256": "", "chunks": [{"offset": 0, "length": 0, "sha256": ""}]}],
                     "decoder_quant": "mxfp4", "encoder_quant": "none", "decoder_execution": "expanded", "embedding_quant": "",
                     "model_architecture": "qwen3-asr-1.7b", "tamsel_base_pack": "", "tamsel_base_weights_sha256": "",
                     "x": ["tamsel-mlx-pack/1", "packed", "affine", "vortel-int4-g128/1"]})])))
    dictionary("tokenizer_vocabulary", [ENTRY + "vocab.json\n", ENTRY + "merges.txt\n", ENTRY + "tokenizer.json\n", "#version: 0.2\n",
                                        "\u0120", '"model":', '"vocab":', '"merges":'] + JSON_SYNTAX)
    dictionary("tokenizer_text", ["'s", "'ll", "'VE", " ", "\r\n", "\u0301", "\ufffd", b"\xff", b"\xc3", "\u3000"])
    write("checkpoint_folder", "two-shards", entries([("model-00001-of-00002.safetensors", shard),
                                                        ("model-00002-of-00002.safetensors", safetensors({})),
                                                        ("config.json", b"{}")]))
    index = {"metadata": {"total_size": 1}, "weight_map": {"thinker.model.norm.weight": "model-00001-of-00002.safetensors",
                                                           "thinker.lm_head.weight": "model-00002-of-00002.safetensors"}}
    write("checkpoint_folder", "indexed", entries([("model-00001-of-00002.safetensors", shard),
                                                   ("model.safetensors.index.json", json.dumps(index).encode())]))
    config = {"model_type": "qwen3_asr", "thinker_config": {
        "text_config": {"hidden_size": 1024, "num_hidden_layers": 28, "num_attention_heads": 16, "num_key_value_heads": 8,
                        "head_dim": 128, "intermediate_size": 3072, "vocab_size": 151936, "rms_norm_eps": 1e-06,
                        "rope_theta": 1000000, "tie_word_embeddings": True, "hidden_act": "silu",
                        "rope_scaling": {"rope_type": "default", "mrope_section": [24, 20, 20], "interleaved": True}},
        "audio_config": {"num_mel_bins": 128, "d_model": 896, "encoder_attention_heads": 14, "encoder_layers": 18,
                         "encoder_ffn_dim": 3584, "downsample_hidden_size": 480, "output_dim": 1024, "n_window": 50,
                         "n_window_infer": 800, "activation_function": "gelu", "scale_embedding": False}}}
    write("checkpoint_folder", "published-config", entries([("model.safetensors", shard),
                                                            ("config.json", json.dumps(config).encode())]))
    config_seeds(config)
    meta = {"format": "tamsel-mlx-pack/1", "decoder_quant": "8", "encoder_quant": "none",
            "model_architecture": "qwen3-asr-0.6b"}
    weights = safetensors({"decoder.norm.weight": ("F16", [4], f16(1, 1, 1, 1)), "draft.norm.weight": ("F16", [2], f16(1, 1))},
                          meta, align=16384)
    chunk = hashlib.sha256(weights).hexdigest()
    layout = {"format": "tamsel-pack/2", "chunker": {"name": "fastcdc", "min": 1, "avg": 2, "max": 4, "level": 1, "align": 1},
              "files": [{"path": "model.safetensors", "size": len(weights), "sha256": chunk,
                         "chunks": [{"offset": 0, "length": len(weights), "sha256": chunk}]}]}
    adapter = safetensors({"lora.a": ("F16", [1], f16(0))}, {"tamsel_base_pack": "mlx-q8-enc8",
                                                             "tamsel_base_weights_sha256": "ab" * 32})
    write("pack_folder", "plain", entries([("pack/model.safetensors", weights),
                                           ("pack/load-config.json", b'{"decoder_execution":"packed","embedding_quant":"4"}'),
                                           ("pack/adapter.safetensors", adapter)]))
    write("pack_folder", "chunked", entries([("pack/layout.json", json.dumps(layout).encode()), (".chunks/" + chunk, weights)]))
    aligner_words = folder_words + [ENTRY + "aligner.safetensors\n", ENTRY + "vocab.json\n", ENTRY + "merges.txt\n",
                                    '"format"', '"tamsel-aligner-pack/1"', '"bits"', '"group_size"', '"none"', '"decoder.',
                                    '"encoder.', '"head.weight"', '.scales"', '.biases"']
    dictionary("aligner_pack", aligner_words)
    tokenizer = [("vocab.json", b'{"a": 0, "b": 1}'), ("merges.txt", b"#version: 0.2\n")]
    aligner = safetensors({"decoder.norm.weight": ("F32", [2], f32(1, 1)), "head.weight": ("BF16", [1, 2], b"\x80\x3f\x80\x3f")},
                          {"format": "tamsel-aligner-pack/1", "model": "Qwen3-ForcedAligner-0.6B", "bits": "4", "group_size": "32"},
                          align=16384)
    write("aligner_pack", "misshapen", entries([("aligner.safetensors", aligner)] + tokenizer))
    stray = safetensors({"lm_head.weight": ("F32", [1], f32(0))}, {"format": "tamsel-aligner-pack/0"}, align=16384)
    write("aligner_pack", "other-format", entries([("aligner.safetensors", stray)] + tokenizer))
    hub_words = folder_words + [ENTRY + "main\n", ENTRY + "abc/model.safetensors\n", ENTRY + "abc/config.json\n",
                                ENTRY + "abc/vocab.json\n", ENTRY + "abc/merges.txt\n", '"thinker.model.',
                                '"thinker.audio_tower.', '"thinker.lm_head.weight"', "..", "/"]
    dictionary("hub_aligner", hub_words)
    snapshot = [("abc/vocab.json", b'{"a": 0, "b": 1}'), ("abc/merges.txt", b"#version: 0.2\n"),
                # The fuzz target's presets, so that the tensors are read past the configuration.
                ("abc/config.json", json.dumps({"model_type": "qwen3_asr", "thinker_config": {
                    "model_type": "qwen3_forced_aligner", "classify_num": 5000,
                    "text_config": {"hidden_size": 16, "num_hidden_layers": 1, "num_attention_heads": 2,
                                    "num_key_value_heads": 1, "head_dim": 8, "intermediate_size": 32, "vocab_size": 152064,
                                    "rope_theta": 1000000},
                    "audio_config": {"d_model": 16, "encoder_attention_heads": 2, "encoder_layers": 1, "encoder_ffn_dim": 32,
                                     "downsample_hidden_size": 8, "output_dim": 16, "n_window": 50,
                                     "n_window_infer": 800}}}).encode())]
    # The head of the fuzz target's 16-wide towers: 5000 classes.
    head = safetensors({"thinker.lm_head.weight": ("BF16", [5000, 16], b"\x80\x3f" * (5000 * 16)),
                        "thinker.model.norm.weight": ("F32", [16], f32(*([1.0] * 16)))})
    write("hub_aligner", "published", entries([("main", b"abc\n"), ("abc/model.safetensors", head)] + snapshot))
    headless = safetensors({"thinker.model.norm.weight": ("F32", [16], f32(*([1.0] * 16))), "lm_head.weight": ("F32", [1], f32(0))})
    write("hub_aligner", "no-head", entries([("main", b"abc"), ("abc/model.safetensors", headless)] + snapshot))
    write("hub_aligner", "escaping-ref", entries([("main", b"../../x"), ("abc/model.safetensors", head)] + snapshot))
    companion_words = folder_words + [ENTRY + "brannet.safetensors\n", ENTRY + "merges.txt\n", ENTRY + "vocab.json\n",
                                      ENTRY + "upscale-x4v3.safetensors\n", '"tamsel-brannet/1"', '"format":', "body.", ".weight", ".bias"]
    dictionary("pack_companions", companion_words)
    voice = safetensors({"encoder.weight": ("F32", [2, 2], f32(1, 0, 0, 1)), "head.bias": ("BF16", [1], b"\x80\x3f")},
                        {"format": "tamsel-brannet/1"})
    upscaler = {}
    for i in range(0, 67, 2):  # 34 convolutions [out, kh, kw, in] with their biases, a PReLU slope after each but the last
        out, into = (48 if i == 66 else 4), (3 if i == 0 else 4)
        upscaler["body.%d.weight" % i] = ("F32", [out, 1, 1, into], b"\0" * 4 * out * into)
        upscaler["body.%d.bias" % i] = ("F32", [out], b"\0" * 4 * out)
        if i < 66:
            upscaler["body.%d.weight" % (i + 1)] = ("F32", [out], b"\0" * 4 * out)
    write("pack_companions", "drafter-and-upscaler", entries([
        ("brannet.safetensors", voice), ("merges.txt", b"#version: 0.2\nH e\n"), ("vocab.json", b'{"H":0,"e":1,"He":2}'),
        ("upscale-x4v3.safetensors", safetensors(upscaler))]))
    dictionary("decoder_adapter", folder_words + [ENTRY + "adapter.safetensors\n", ENTRY + "peft/adapter_config.json\n",
                                                 ENTRY + "peft/adapter_model.safetensors\n", "layers.", ".self_attn.", ".mlp.",
                                                 "q_proj", "k_proj", "v_proj", "o_proj", "gate_proj", "up_proj", "down_proj",
                                                 ".A", ".B", ".lora_A.weight", ".lora_B.weight", "base_model.model.model.layers.",
                                                 "sections.ids", "sections.rows", '"peft_type":', '"LORA"', '"r":', '"lora_alpha":',
                                                 '"use_dora":', '"bias":', '"rank_pattern":', '"modules_to_save":'])
    own = safetensors({"layers.0.self_attn.q_proj.A": ("F32", [2, 4], f32(*range(8))),
                       "layers.0.self_attn.q_proj.B": ("F32", [4, 2], f32(*range(8)))},
                      {"tamsel_base_pack": "mlx-q8-enc8", "tamsel_base_weights_sha256": "ab" * 32})
    peft = safetensors({"base_model.model.model.layers.1.mlp.up_proj.lora_A.weight": ("F32", [2, 4], f32(*range(8))),
                        "base_model.model.model.layers.1.mlp.up_proj.lora_B.weight": ("F32", [4, 2], f32(*range(8)))})
    config = {"peft_type": "LORA", "r": 2, "lora_alpha": 4, "bias": "none", "use_dora": False,
              "target_modules": ["up_proj", "q_proj"]}
    write("decoder_adapter", "own-and-peft", entries([("adapter.safetensors", own), ("peft/adapter_config.json", json.dumps(config).encode()),
                                                      ("peft/adapter_model.safetensors", peft)]))
    vocab = {"H": 0, "e": 1, "l": 2, "o": 3, "\u0120": 4, "w": 5, "r": 6, "d": 7, "He": 8, "ll": 9, "\u0120w": 10}
    merges = "#version: 0.2\nH e\nl l\n\u0120 w\n"
    write("tokenizer_vocabulary", "small", entries([("vocab.json", json.dumps(vocab).encode()), ("merges.txt", merges.encode())]))
    # The transformers-native form's one file, its merges as texts and as pairs.
    tokenizer = {"model": {"type": "BPE", "vocab": vocab, "merges": ["H e", ["l", "l"], "\u0120 w"]}}
    write("tokenizer_vocabulary", "tokenizer-json", entries([("tokenizer.json", json.dumps(tokenizer).encode())]))
    write("token_map", "small", json.dumps(vocab))
    write("token_map", "names-and-ids", json.dumps({"\u0120English": 6364, "\u0120None": 2240, "\u00c3": 5300, "\u00a9": 5301,
                                                    "language": 11528, "big": 4294967296, "neg": -1}, ensure_ascii=False))
    dictionary("token_map", ["\u0120", "\u00c3", "\u00a9", '"', ":", "{", "}", ",", "2147483647", "-2147483649"])
    write("qwen3_token_text", "small", json.dumps(vocab))
    write("qwen3_token_text", "outside-the-alphabet", json.dumps({"a b": 1, "\u0120x": 2}, ensure_ascii=False))
    dictionary("qwen3_token_text", ["\u0120", "\u00c3", "\u00a9", '"', ":", "{", "}", ",", "2147483648", "-2147483649"])
    for i, text in enumerate(["Hello, world! It's 2026.\n", "the other  thing\r\n\tend", "naïve café — 東京 ＡＢ", "don't'll'VE 12345"]):
        write("tokenizer_text", "seed-%02d" % i, text)


def policy_seeds():
    texts = ["ring:4:1:lazy:b2+1", "recompute:4:0:delayed", "ring:4:1:lazy:b2+1:p32", "ring:6:2:replace:p16", "2+1", "+3+",
             "none", "8", "4g128", "mxfp4", "mxfp8", "g8", "attn=4,mlp=8g32,embed=mxfp8", "attn==4,,mlp=6"]
    dictionary("policy_texts", ["ring", "recompute", "delayed", "replace", "lazy", ":b", ":p", "+", ":", "g", "none", "mxfp4",
                                "mxfp8", "nvfp4", "attn=", "mlp=", "embed=", ",", "-", "9223372036854775807"])
    for i, text in enumerate(texts):
        write("policy_texts", "seed-%02d" % i, text)


def report_seeds():
    """report_files: a selector byte (0 events line, 1 report-session.json, 2 create answer, 3 sessions line and log)."""
    write("report_files", "line-final", b"\x00" + b'{"kind":"final","t":1,"transcript":" hi ","audio":1.5}')
    write("report_files", "line-inserted", b"\x00" + b'{"kind":"inserted","text":"a/b","mode":"commit"}')
    write("report_files", "sessions", b"\x01" + b'{"sessions":["key-0001","DRIVER","REPORT"]}')
    write("report_files", "created", b"\x02" + json.dumps({
        "report_id": "r1", "upload_token": "t", "uploads": [
            {"name": "1/audio.wav", "method": "PUT", "url": "https://127.0.0.1/u", "headers": [{"name": "A", "value": "b"}]}]}).encode())
    write("report_files", "log", b"\x03" + b"abcdef12\nt  INFO APP: APP: starting 1\nt  INFO APP: PACK: x\nt  INFO APP: go abcdef12\n")
    dictionary("report_files", ["kind", "final", "inserted", "audio", "transcript", "sessions", "report_id", "upload_token",
                                "uploads", "headers", " APP: ", "APP: starting", "PACK:", "SETUP:"])


def road_seeds():
    """Operation scripts for streaming_road: a setting byte, then operations (see the target's header)."""
    def append(voicing=0xFF, size=31, extra=0):
        return bytes([size, extra, voicing])
    APPEND_TAIL, FINISH, RESET, ADD, REMOVE, PULSE, COMMIT = 0x45, 0x60, 0x80, 0xA0, 0xC0, 0xE1, 0xE0
    write("streaming_road", "speak-finish", bytes([0]) + append() * 5 + bytes([FINISH]))
    write("streaming_road", "lanes", bytes([4]) + append() * 2 + bytes([ADD]) + append() * 2 + bytes([PULSE, ADD]) +
          append(0x0F) + bytes([REMOVE]) + append() + bytes([FINISH, FINISH]) + append())
    write("streaming_road", "reset", bytes([1]) + append() * 3 + bytes([RESET]) + append(0xF0) * 2 + bytes([COMMIT, 3]) +
          append() + bytes([FINISH]))
    write("streaming_road", "waiting", bytes([8]) + append(0x00) * 4 + bytes([APPEND_TAIL, 7, 0x01, FINISH]))
    write("streaming_road", "history-48k", bytes([16 | 2]) + append() * 6 + bytes([FINISH, RESET]) + append())


def transcription_checkpoint_seeds():
    """File-transcription checkpoints as the engine writes them (sorted, compact): running with a
    carried prefix, complete, fresh without a declared length, and one of another kind."""
    def time(value, timescale):
        return {"timescale": timescale, "value": value}

    def word(text, start, length):
        return {"range": {"duration": time(length, 16000), "start": time(start, 16000)}, "text": text}

    def record(index, start, end, final, advance, nxt, **optional):
        return dict({"advance": advance, "committedWordCount": 2, "endSeconds": end, "index": index, "isFinal": final,
                     "nextStartSeconds": nxt, "prefixTokenCount": 0, "returnedWordCount": 3, "startSeconds": start},
                    **optional)

    def checkpoint(state, total=9600000, kind="tamsel.file-transcription.checkpoint.v1", version=1):
        identity = {"alignmentModel": "aligner@sha256:" + "b" * 64, "jobKey": "job/1", "sampleRate": 16000,
                    "transcriptionModel": "pack@sha256:" + "a" * 64,
                    "windowing": {"forcedTeacherPrefixTokens": 16, "redecodedTailTokens": 8,
                                  "silentWindowStrideSeconds": 15, "windowSeconds": 20},
                    "windowingPolicy": "tamsel-file-transcription/qwen3-two-tail/1 sha256:" + "c" * 64}
        if total is not None:
            identity["totalSampleCount"] = total
        document = {"identity": identity, "kind": kind, "schemaVersion": version, "state": state,
                    "updatedAt": "2025-03-01T09:30:05Z"}
        return json.dumps(document, sort_keys=True, separators=(",", ":"))

    words = [word("so", 1968, 4352), word("then", 7184, 3824), word("we", 13600, 6080)]
    running = {"cursorTicks": 449, "isComplete": False, "nextWindowIndex": 1, "prefixTokens": [8, 9, 16],
               "prefixWordCount": 2, "words": words,
               "windows": [record(0, 0, 20, False, "committedWordEnd", 0.449, language="English",
                                  inferenceSeconds=0.75)]}
    complete = {"cursorTicks": 40000, "isComplete": True, "nextWindowIndex": 3, "prefixTokens": [],
                "prefixWordCount": 0, "words": words,
                "windows": [record(0, 0, 20, False, "silentStride", 15), record(1, 15, 35, False, "committedWordEnd", 40),
                            record(2, 40, 60, True, "reachedEnd", 60)]}
    fresh = {"cursorTicks": 0, "isComplete": False, "nextWindowIndex": 0, "prefixTokens": [], "prefixWordCount": 0,
             "words": [], "windows": []}
    texts = [checkpoint(running), checkpoint(complete), checkpoint(fresh, total=None),
             checkpoint(running, kind="something.else", version=7)]
    dictionary("transcription_checkpoint", JSON_SYNTAX + ['"%s":' % key for key in [
        "identity", "kind", "schemaVersion", "state", "updatedAt", "alignmentModel", "jobKey", "sampleRate",
        "totalSampleCount", "transcriptionModel", "windowing", "windowingPolicy", "forcedTeacherPrefixTokens",
        "redecodedTailTokens", "silentWindowStrideSeconds", "trailingMarginWordCount", "windowSeconds",
        "cursorTicks", "isComplete", "nextWindowIndex", "prefixTokens", "prefixWordCount", "windows", "words",
        "range", "text", "duration", "start", "timescale", "value", "advance", "committedWordCount", "endSeconds",
        "index", "inferenceSeconds", "isFinal", "language", "nextStartSeconds", "prefixTokenCount",
        "returnedWordCount", "startSeconds"]] + ['"reachedEnd"', '"silentStride"', '"forwardProgressFloor"',
                                                '"tamsel.file-transcription.checkpoint.v1"', "16000", "9007199254740992"])
    for i, text in enumerate(texts):
        write("transcription_checkpoint", "seed-%02d.json" % i, text)


def caption_seeds():
    """Captioned segments as a caption run delivers them: spoken words with a cue and a translated
    track, a CJK segment without a language, and the captioner's counters in part."""
    def word(text, start, end, joined=False):
        return {"text": text, "start": start, "end": end, "joined": joined}

    def cue(start, end, lines, words=None):
        out = {"start": start, "end": end, "lines": lines}
        if words is not None:
            out["lineWords"] = words
        return out

    english = {"index": 0, "range": {"start": 16000, "end": 64000}, "language": {"name": "English"},
               "header": "language English", "text": "Hello there, a < b & c.", "stop": "eos",
               "words": [word("Hello", 1.0, 1.3), word("there,", 1.4, 1.8), word("a", 2.0, 2.1),
                         word("<", 2.1, 2.2), word("b", 2.2, 2.3), word("&", 2.3, 2.4), word("c.", 2.4, 2.9)]}
    track = {"language": {"name": "German"}, "cues": [cue(1.0, 3.2, ["Hallo, a < b & c."])],
             "segmentText": "Hallo, a < b & c.",
             "route": {"source": {"name": "English"}, "target": {"name": "German"}, "prompt": "official"}}
    chinese = {"index": 3, "range": {"start": 0, "end": 32000}, "header": "", "text": "\u6211\u662f\u5b66\u751f\u3002",
               "stop": "repetition", "words": [word("\u6211", 0.1, 0.3), word("\u662f", 0.3, 0.5, True)]}
    segments = [{"source": english, "sourceCues": [cue(1.0, 3.2, ["Hello there,", "a < b & c."])],
                 "translations": [track]},
                {"source": chinese, "sourceCues": [cue(0.1, 1.2, ["\u6211\u662f", ""], [[], []])], "translations": []}]
    for i, segment in enumerate(segments):
        write("caption_records", "segment-%02d.json" % i, json.dumps(segment, ensure_ascii=False))
    write("caption_records", "stats.json", json.dumps({"segments": 2, "asr": None, "translation": {
        "prefix \u2192 German": {"seconds": 0.5, "segments": 2, "asr": {k: 0 for k in [
            "encoderSeconds", "prefillSeconds", "decodeSeconds", "audioSeconds", "prefillRows", "decodeSteps",
            "generatedTokens", "batches"]}}}}, ensure_ascii=False))
    dictionary("caption_records", JSON_SYNTAX + ['"%s":' % key for key in [
        "source", "sourceCues", "translations", "index", "range", "start", "end", "language", "name", "header",
        "text", "stop", "words", "joined", "lines", "lineWords", "cues", "segmentText", "route", "target",
        "adapter", "prompt", "mediaSeconds", "segments", "asr", "translation"]] + ['"eos"', '"maxTokens"',
                                                                                  '"repetition"'])


def net_seeds():
    """Requests as the loopback servers read them, socket address texts and a link TXT record."""
    upgrade = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:8790\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n")
    extension = "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\n"
    write("http_upgrade", "upgrade", upgrade + extension + "\r\n")
    write("http_upgrade", "second-origin", upgrade + "Origin: https://example.org\r\n" + extension + "\r\n")
    write("http_upgrade", "get", "GET /playlist.m3u8?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-99\r\n\r\n")
    write("http_upgrade", "chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    dictionary("http_upgrade", ["GET", "HTTP/1.1", "\r\n", ": ", "Origin", "Upgrade", "websocket", "Connection",
                                "Sec-WebSocket-Key", "Sec-WebSocket-Version", "13", "chrome-extension://"])
    write("net_texts", "v4", "192.168.1.20:39673")
    write("net_texts", "v6-scope", "[fe80::1%lo]:39673")
    entries = [b"a0=10.0.0.2:39673", b"id=" + b"c" * 64, b"v=3"]
    write("net_texts", "txt", b"".join(bytes([len(e)]) + e for e in entries))


def ticket_seeds():
    """Connection tickets: the library's rendering, the application's, the base32 id and a faulty pair."""
    key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"
    write("tickets", "native", "tamsellink:" + key + "?relay=https%3A%2F%2Frelay.example%2F"
          "&addr=192.168.1.20%3A39673&addr=%5Bfd12%3A%3A1%5D%3A1")
    write("tickets", "application", " tamsellink:" + key.upper() + "?relay=https://r.example/a%3Fb%3Dc&addr=%5B::1%5D:1\n")
    write("tickets", "base32", "tamsellink:25NJQAMCWEFLPVKL73J4SZAHHIHOC4XT3KTCGJNPAINGR5YHKENA?&&")
    write("tickets", "unknown", "tamsellink:" + key + "?x=1&addr")


def relay_frame_seeds():
    """Relay frames of each kind, as a node and the relay exchange them, and an unknown kind."""
    node = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
    write("relay_frames", "challenge", bytes([1]) + bytes(range(32)))
    write("relay_frames", "hello", bytes([2]) + node + bytes(64))
    write("relay_frames", "welcome", bytes([3]) + b"198.18.1.2:40122")
    write("relay_frames", "datagram", bytes([4]) + node + bytes([0xc0, 0, 0, 0, 1]) + bytes(40))
    write("relay_frames", "offer", bytes([5]) + node + b"offer 10.1.0.2:39673,198.18.1.2:39673")
    write("relay_frames", "batch", bytes([6]) + node + bytes([0, 5, 0xc0, 0, 0, 0, 1, 0, 3, 0x40, 1, 2]))
    write("relay_frames", "batch_short", bytes([6]) + node + bytes([0, 9, 0xc0, 0, 0]))
    write("relay_frames", "unknown", bytes([9]) + node)


def relay_hello_seeds():
    """Steps of the relay's hello sequence (fuzz/relay_hellos.cpp): 0 connect SOURCE, 1 hello CONNECTION KEY,
    2 hello CONNECTION KEY SIGNED-FOR, 3 frame CONNECTION LENGTH BYTES, 4 datagram CONNECTION KEY, 5 close
    CONNECTION (connections by their place among the open ones)."""
    node = bytes.fromhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
    # A node proves its id, connects again under it, and its first connection's second hello comes late.
    write("relay_hellos", "race", bytes([0, 0, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 5, 0, 5, 0]))
    # Nodes from every source past the caps, one replaced from the other address of its /64.
    write("relay_hellos", "caps", bytes([0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 2] + [1, 0, 0, 1, 1, 1, 1, 2, 2, 1, 3, 3, 1, 4, 4, 1, 5, 1, 1, 6, 2]))
    # A hello signed for another connection's challenge, then its own, and datagrams between nodes.
    write("relay_hellos", "replay", bytes([0, 1, 0, 1, 1, 0, 0, 2, 1, 1, 0, 1, 1, 1, 4, 0, 1, 4, 1, 0, 4, 1, 3]))
    # Frames of any kind before and after a proof: a hello without a signature, an early datagram, a welcome.
    hello = bytes([2]) + node + bytes(64)
    early = bytes([4]) + node + b"too soon"
    write("relay_hellos", "frames", bytes([0, 2, 3, 0, len(hello)]) + hello + bytes([0, 2, 3, 1, len(early)]) + early
          + bytes([0, 3, 1, 2, 1, 3, 2, 3, 3, 0xff]) + bytes([3, 2, 2, 3, 5]))


def certificate_seeds():
    """Handshake certificates made by openssl: self-signed Ed25519 (a node's kind) and P-256."""
    import subprocess
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        for name, key in (("ed25519", ["-newkey", "ed25519"]),
                          ("p256", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"])):
            out = os.path.join(folder, name)
            subprocess.run(["openssl", "req", "-x509", *key, "-nodes", "-subj", "/CN=node", "-days", "1",
                            "-keyout", out + ".key", "-outform", "DER", "-out", out], check=True,
                           capture_output=True)
            with open(out, "rb") as der:
                write("node_certificate", name, der.read())


def swipe_seeds():
    """Swipe word packs ("SWPK" v3: the worked pack of "a" and "to", the empty pack, a version-1 cut)
    and the swipe decoder's JSON inputs (a trace file, a gesture template file, decoder parameters,
    a synthesis style), each behind its selector byte."""
    import math

    def pack(words, pairs, version=3):
        # words: [(spelling, prior, keys, bits, [three language priors])], sorted; pairs: {(a, b): count}
        def align(data):
            return data + b"\0" * (-len(data) % 8)
        blob = b"".join(w[0].encode() for w in words)
        keys = b"".join(bytes(w[2]) for w in words)
        offsets, key_offsets, at, key_at = [0], [0], 0, 0
        for w in words:
            at += len(w[0].encode())
            key_at += len(w[2])
            offsets.append(at)
            key_offsets.append(key_at)
        buckets = [[] for _ in range(676)]
        for i, w in enumerate(words):
            buckets[w[2][0] * 26 + w[2][-1]].append(i)
        ends_offset, ends = [0], []
        for bucket in buckets:
            ends += bucket
            ends_offset.append(len(ends))
        following = [0] * len(words)
        for (a, b), count in sorted(pairs.items()):
            following[a] += count
        languages = 0
        for w in words:
            languages |= w[3]
        data = align(struct.pack("<4s7I", b"SWPK", version, len(words), len(pairs), len(blob), len(keys), languages, 0))
        data = align(data + struct.pack("<%dI" % len(offsets), *offsets))
        data = align(data + blob)
        data = align(data + struct.pack("<%df" % len(words), *[w[1] for w in words]))
        data = align(data + struct.pack("<%dI" % len(key_offsets), *key_offsets))
        data = align(data + keys)
        data = align(data + struct.pack("<677I", *ends_offset))
        data = align(data + struct.pack("<%dI" % len(ends), *ends))
        data = align(data + struct.pack("<%dI" % len(following), *following))
        data += struct.pack("<%dQ" % len(pairs), *[(a << 32) | b for a, b in sorted(pairs)])
        data += struct.pack("<%dI" % len(pairs), *[pairs[k] for k in sorted(pairs)])
        if version == 1:
            return data
        data = align(data) + bytes(w[3] for w in words)
        if version == 2:
            return data
        priors = [p for w in words for p in w[4]]
        return align(data) + struct.pack("<%df" % len(priors), *priors)

    a, to = math.log(0.25), math.log(0.75)
    worked = pack([("a", a, [0], 1, [a, -30, -30]), ("to", to, [19, 14], 1, [to, -30, -30])], {(1, 0): 2})
    assert len(worked) == 2864
    empty = pack([], {})
    assert len(empty) == 2760
    write("swipe_pack", "worked", worked)
    write("swipe_pack", "empty", empty)
    write("swipe_pack", "version-1", pack([("a", a, [0], 1, [a, -30, -30]), ("to", to, [19, 14], 1, [to, -30, -30])],
                                          {(1, 0): 2}, version=1))
    write("swipe_pack", "two-languages", pack([("hello", -1.0, [7, 4, 11, 14], 3, [-1.0, -2.0, -30]),
                                               ("paris", -0.5, [15, 0, 17, 8, 18], 2, [-30, -0.5, -30]),
                                               ("été", -2.0, [4, 19, 4], 2, [-30, -2.0, -30])],
                                              {(0, 1): 3, (1, 0): 1}))
    dictionary("swipe_pack", [b"SWPK", struct.pack("<I", 3), struct.pack("<I", 676), struct.pack("<I", 0xFFFFFFFF)])

    trace = {"id": "t1", "language": "en", "layout": "qwerty", "orientation": "portrait",
             "points": [{"t": 0, "x": 20.5, "y": 21.5}, {"t": 0.008333334, "x": 60.25, "y": 23}],
             "schema": 1, "source": "synthetic", "target": "hello", "width": 402}
    style = {"aimSigma": 0.2, "biasX": 0.01, "biasY": -0.05, "doubleDwell": 0.06, "endAimScale": 1.4,
             "fittsA": 0.06, "fittsB": 0.1, "overlap": 0.2, "overshootFrac": 0.2, "overshootP": 0.5,
             "overshootReturn": 0.6, "startDwell": 0.05, "tremorRho": 0.9, "tremorSigma": 0.02}
    full = dict(trace, context=["i", "say"], device="lab/phone", languages=[0.7, 0.3], previous="say",
                recordedAt="2026-12-19T15:04:05Z", set="bench", synth=style)
    compact = lambda value: json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    write("swipe_records", "traces", b"\0" + (compact(trace) + "\n" + compact(full) + "\n").encode())
    gestures = {"schema": "tamsel-gesture-templates/1",
                "recognizer": {"algorithm": "$P", "resampleCount": 32, "scale": "boundingBox",
                               "translateTo": "centroid", "rotationInvariant": False, "greedyStepExponent": 0.5,
                               "scoreConstant": 2.0, "endpointWeight": 0.1, "rejectBelowScore": 0.5,
                               "minMargin": 0.05},
                "templates": [{"id": "line", "points": [[0, 0], [10, 0]]},
                              {"id": "vee", "mnemonic": "v", "points": [[0, 0], [5, 10], [10, 0]]}]}
    write("swipe_records", "gestures", b"\1" + compact(gestures).encode())
    params = {"n": 48, "startRadius": 1.5, "endRadius": 2.5, "partialEndRadius": 2.0, "minLengthRatio": 0.5,
              "maxLengthRatio": 1.7, "lengthSlack": 1.0, "sigmaLength": 0.0, "sigmaShape": 0.03,
              "sigmaLocation": 0.15, "lmWeight": 1.5, "minShapeScale": 3.0, "sigmaEnds": 0.5, "sigmaLift": 0.5,
              "adjLmWeight": 1.3, "adjShapeGap": 1.0, "elastic": True, "elasticShape": True, "band": 8,
              "rescore": 200, "prefilterSigmaShape": 0.05, "prefilterSigmaLocation": 0.3}
    write("swipe_records", "params", b"\2" + compact(params).encode())
    write("swipe_records", "style", b"\3" + compact(style).encode())
    offsets = {"schema": 1, "sumX": [0.0] * 25 + [2.5], "sumY": [-1.0] + [0.0] * 25, "count": [1] + [0] * 24 + [1],
               "shrinkage": 20, "maxLearn": 18}
    write("swipe_records", "tap-offsets", b"\4" + compact(offsets).encode())
    taps = {"sigmaX": 10, "sigmaY": 13.5, "offsetX": -1.7, "offsetY": 3.6, "lmWeight": 1, "margin": 1,
            "wordMargin": 5, "wordFloor": -13.8, "unknownPrior": -26, "omissionCost": 11, "insertionCost": 11}
    write("swipe_records", "tap-params", b"\5" + compact(taps).encode())
    vocabulary = {"words": ["the", "le", "de", "don't"], "logp_en": [-1, None, -2, -3], "logp_fr": [None, -1, -3, None]}
    write("swipe_records", "vocabulary", b"\6" + compact(vocabulary).encode())
    dictionary("swipe_records", JSON_SYNTAX + ['"%s":' % key for key in
                                               list(offsets) + list(taps) + list(vocabulary) +
                                               list(full) + list(style) + list(params) + list(gestures["recognizer"]) +
                                               ["t", "x", "y", "templates", "mnemonic", "action", "status",
                                                "features"]] + ['"qwerty"', '"azerty"', '"landscape"', '"device"',
                                                                '"simulator"', '"$P"', '"tamsel-gesture-templates/1"'])


def swipe_context_seeds():
    """Context model files ("CLM1"): a one-layer and a two-layer model with small weights, written here
    from the layout alone (header, scales, int8 rows, per layer wIH, wHH, bIH, bHH, then wOut, bOut)."""
    def model(vocab, hidden, layers, context):
        data = struct.pack("<4s7I", b"CLM1", vocab, 32, hidden, layers, context, vocab - 2, vocab - 1)
        data += struct.pack("<%df" % vocab, *[0.02] * vocab)
        data += bytes((v * 7 + d * 3) % 256 for v in range(vocab) for d in range(32))
        count = 0
        for layer in range(layers):
            width = 32 if layer == 0 else hidden
            count += 3 * hidden * width + 3 * hidden * hidden + 6 * hidden
        count += 32 * hidden + 32
        return data + struct.pack("<%df" % count, *[((i % 17) - 8) * 0.01 for i in range(count)])
    one = model(10, 4, 1, 5)
    assert len(one) == 2856
    assert len(model(10, 4, 2, 5)) == 3336
    write("swipe_context", "one-layer", one)
    write("swipe_context", "two-layers", model(6, 3, 2, 2))
    dictionary("swipe_context", [b"CLM1", struct.pack("<I", 32), struct.pack("<I", 0), struct.pack("<I", 0xFFFFFFFF)])


def job_seeds():
    """A file job's folder: its state (a record with and without a checkpoint) and committed windows."""
    def compact(value):
        return json.dumps(value, sort_keys=True, separators=(",", ":")).replace("/", "\\/")
    record = {"id": {"rawValue": "6F1C2E9A-3B4D-4E5F-8A7B-0C1D2E3F4A5B"}, "owner": "peer-a",
              "request": {"source": {"path": {"_0": "/home/user/talk.m4a"}}, "words": "aligned", "clientJobKey": "k"},
              "state": {"running": {}}, "windowsCommitted": 2, "committedThrough": {"value": 32000, "timescale": 16000},
              "audioResumeFromSample": 32000, "totalSamples": 48000, "createdAt": "2026-03-01T12:34:56.789",
              "updatedAt": "2026-03-01T12:34:56Z", "client": "tests"}
    window = lambda i: compact({"index": i, "range": {"start": {"value": i * 16000, "timescale": 16000},
                                                     "end": {"value": (i + 1) * 16000, "timescale": 16000}},
                                "text": "word", "tokens": [1, 2],
                                "words": [{"index": i, "text": "word", "start": {"value": 0, "timescale": 1000},
                                           "end": {"value": 500, "timescale": 1000}}],
                                "retimed": [], "advance": "committedWordEnd"})
    windows = (window(0) + "\n" + window(1) + "\n" + window(2)).encode()
    write("job_store", "running-path", entries([("state.json", compact({"record": record, "checkpoint": "AAEC"}).encode()),
                                                ("windows.jsonl", windows)]))
    ended = dict(record, state={"failed": {"message": "disk full"}}, windowsCommitted=0, endedAt="2026-03-02T00:00:00.000")
    del ended["totalSamples"]
    write("job_store", "failed-no-windows", entries([("state.json", compact({"record": ended}).encode()),
                                                     ("windows.jsonl", b"")]))


def media_seeds():
    write("media_decoder", "pcm16-mono", wav(1, 1, 16000, 16, struct.pack("<4h", 0, 32767, -32768, 100)))
    write("media_decoder", "float-stereo-44k", wav(3, 2, 44100, 32, f32(0.5, -0.5, 1.0, 0.0)))
    write("media_decoder", "playlist", b"#EXTM3U\n#EXTINF:1,\nother.wav\n#EXT-X-ENDLIST\n")


def golden_seeds():
    """Golden-check files on the fuzz target's towers (1 layer, 2 key/value heads of 16, 64 wide, 128
    tokens) and the replay's 162-slot ring: a capture of one text step, a decoder trace of one layer, and
    a session state."""
    live = list(range(4 + 104)) + list(range(108, 118))
    log_map = [-1] * 162
    for position, slot in enumerate(live):
        log_map[slot] = position
    ring = [1, 2, 163, 16]
    capture = {
        "input_embeds": ("F32", [1, 1, 64], f32(*([0.25] * 64))),
        "write_slots": ("I32", [1], struct.pack("<i", 117)),
        "log_map": ("I32", [162], struct.pack("<162i", *log_map)),
        "before_keys_0": zeros16(ring), "before_values_0": zeros16(ring),
        "after_keys_0": zeros16(ring), "after_values_0": zeros16(ring),
        "expected_hidden": ("F32", [1, 1, 64], f32(*([0.0] * 64))),
        "expected_last_logits": ("F32", [1, 1, 128], f32(*([0.0] * 128))),
    }
    write("golden_files", "capture", b"\0" + safetensors(capture))
    trace_meta = {"schema": "tamsel-rewind-decoder-layer-trace-v1", "baseline_and_trace_exact": "true",
                  "compiled_mlp": "true"}
    trace = {"layer.00.post_attention_norm": ("F32", [1, 2, 64], f32(*([0.5, -0.5] * 64))),
             "layer.00.mlp_down": ("F32", [1, 2, 64], f32(*([0.0] * 128)))}
    write("golden_files", "trace", b"\1" + safetensors(trace, trace_meta))
    write("golden_files", "trace-unverified", b"\1" + safetensors(trace, {"schema": trace_meta["schema"]}))
    state = {"transcript": "Hello there", "finalizedTranscript": "Hello", "tokens": [9707, 1052],
             "textFirstLive": 0, "audioWriteIndex": 105, "textCount": 2, "melEncoded": 300,
             "speechConfirmed": True, "vadState": "active", "leadingTrimSamples": 0, "skippedSamples": 0,
             "wakeups": 1}
    write("golden_files", "state", b"\2" + json.dumps(state, separators=(",", ":")).encode())


def vortel_fixture_seeds():
    """Fixture pairs for the Vortel checks: a report's length (2 bytes), the report, the arrays file. One
    group, two groups with a -0 weight expected, and a report whose group count disagrees."""
    def pair(name, groups, report_groups=None):
        locations = [{"projection": "layers.0.mlp.up_proj.weight", "output_row": g, "input_group": 0} for g in range(groups)]
        report = json.dumps({"fixture": {"groups": groups if report_groups is None else report_groups,
                                         "locations": locations},
                             "packed_sha256": "0" * 64, "candidate_sha256": "1" * 64}).encode()
        codes = bytes((g * 37 + i) % 256 for g in range(groups) for i in range(64))
        expected = struct.pack("<%dH" % (groups * 128), *([0x3F80, 0x8000] * (groups * 64)))
        arrays = safetensors({"codes": ("U8", [groups, 64], codes), "expected": ("BF16", [groups, 128], expected),
                              "scale": ("F32", [groups, 1], f32(*[0.02] * groups)),
                              "mean_q": ("F32", [groups, 1], f32(*[7.5] * groups)),
                              "mean_x": ("F32", [groups, 1], f32(*[-0.0] * groups))})
        write("vortel_fixtures", name, struct.pack("<H", len(report)) + report + arrays)
    pair("one-group", 1)
    pair("two-groups", 2)
    pair("count-differs", 2, 3)


if __name__ == "__main__":
    protocol_seeds()
    defaults_seeds()
    cloud_seeds()
    vocabulary_seeds()
    audio_seeds()
    tensor_seeds()
    folder_seeds()
    policy_seeds()
    road_seeds()
    transcription_checkpoint_seeds()
    caption_seeds()
    net_seeds()
    ticket_seeds()
    relay_frame_seeds()
    relay_hello_seeds()
    certificate_seeds()
    swipe_seeds()
    swipe_context_seeds()
    report_seeds()
    job_seeds()
    media_seeds()
    golden_seeds()
    vortel_fixture_seeds()
