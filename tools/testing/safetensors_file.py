"""Safetensors files of the test fixtures, read and written with numpy: every tensor in its stored type
(BF16 as float32 values), and the file's metadata. The reference scripts beside the tests import it
through sys.path, so that they share one reader and one writer.
"""
import json
import struct

import numpy as np

TYPES = {"F64": np.float64, "F32": np.float32, "F16": np.float16, "I64": np.int64, "I32": np.int32,
         "I16": np.int16, "I8": np.int8, "U64": np.uint64, "U32": np.uint32, "U16": np.uint16, "U8": np.uint8,
         "BOOL": np.bool_}


def read_safetensors(path):
    """(tensors by name as numpy arrays, metadata dictionary) of the file at path."""
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + n])
    meta = header.pop("__metadata__", {})
    body = data[8 + n:]
    tensors = {}
    for name, entry in header.items():
        start, end = entry["data_offsets"]
        raw, shape = body[start:end], entry["shape"]
        if entry["dtype"] == "BF16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            tensors[name] = bits.view(np.float32).reshape(shape)
        else:
            tensors[name] = np.frombuffer(raw, dtype=TYPES[entry["dtype"]]).reshape(shape)
    return tensors, meta


def write_safetensors(path, tensors, metadata=None, align=1):
    """Writes numpy arrays (BF16 not supported) and string metadata; with align, the header is padded with
    spaces so that the data section starts on a multiple of it and every tensor's begin is one too."""
    names = {v: k for k, v in TYPES.items()}
    entries = {}
    for name, array in tensors.items():
        array = np.ascontiguousarray(array)
        entries[name] = (names[array.dtype.type], list(array.shape), array.nbytes, lambda a=array: a.tobytes())
    write_entries(path, entries, metadata, align)


def write_entries(path, entries, metadata=None, align=1):
    """The writer for files too large to hold: entries maps a name to (dtype tag, shape, byte count,
    produce), where produce() returns the tensor's bytes when the file reaches it, or None for a tensor of
    zero bytes only, which is left as a hole of the file (read back as zeros). Layout as write_safetensors."""
    header, offset, places = {}, 0, []
    for name in sorted(entries):
        tag, shape, nbytes, produce = entries[name]
        begin = -(-offset // align) * align
        header[name] = {"dtype": tag, "shape": list(shape), "data_offsets": [begin, begin + nbytes]}
        places.append((begin, nbytes, produce))
        offset = begin + nbytes
    if metadata:
        header["__metadata__"] = metadata
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((-(8 + len(text))) % align)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text)
        start = f.tell()
        for begin, nbytes, produce in places:
            raw = produce()
            if raw is None:
                continue
            if len(raw) != nbytes:
                raise ValueError(f"{path}: a tensor of {nbytes} bytes produced {len(raw)}")
            f.seek(start + begin)
            f.write(raw)
        f.truncate(start + offset)
