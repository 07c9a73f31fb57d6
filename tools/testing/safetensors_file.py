"""Safetensors files of the test fixtures, read with numpy: every tensor in its stored type (BF16 as
float32 values), and the file's metadata; and written from numpy arrays. The reference scripts beside
the tests import it through sys.path, so that they share one reader and one writer.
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


def write_safetensors(path, tensors, metadata=None):
    """Writes numpy arrays (names in ascending order, data packed in that order) and text metadata."""
    tags = {np.dtype(t): tag for tag, t in TYPES.items()}
    header, blobs, offset = {}, [], 0
    if metadata:
        header["__metadata__"] = metadata
    for name in sorted(tensors):
        value = np.ascontiguousarray(tensors[name])
        blob = value.tobytes()
        header[name] = {"dtype": tags[value.dtype], "shape": list(value.shape), "data_offsets": [offset, offset + len(blob)]}
        blobs.append(blob)
        offset += len(blob)
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(path, "wb") as out:
        out.write(struct.pack("<Q", len(text)) + text + b"".join(blobs))
