"""Independent reader and writer of aligned safetensors files for the pack tests.

  check <file> <expected.json>  reads the file with the numpy helper, checks the 16 KiB layout (data
                                section and every begin on a boundary, zero gaps, nothing after the last
                                tensor) and that tensors and metadata equal the expected JSON
                                ({"tensors": {name: {"dtype", "shape", "values"}}, "metadata": {...}})
  write <file>                  writes a file of known tensors with numpy, for the C++ loader
"""
import json
import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "../../../tools/testing"))
from safetensors_file import read_safetensors, write_safetensors  # noqa: E402

ALIGN = 16384


def check(path, expected_path):
    with open(path, "rb") as f:
        data = f.read()
    (n,) = struct.unpack("<Q", data[:8])
    assert (8 + n) % ALIGN == 0, f"data section at {8 + n}"
    text = data[8:8 + n]
    stripped = text.rstrip(b" ")
    header = json.loads(stripped)
    assert json.dumps(header, separators=(",", ":"), sort_keys=True).replace("/", "\\/").encode() == stripped, \
        "header not compact with sorted keys"
    entries = sorted((k, v) for k, v in header.items() if k != "__metadata__")
    end = 0
    body = data[8 + n:]
    for name, entry in entries:
        begin, stop = entry["data_offsets"]
        assert begin % ALIGN == 0, f"{name} at {begin}"
        assert begin == -(-end // ALIGN) * ALIGN, f"{name} at {begin}, previous end {end}"
        assert body[end:begin] == b"\0" * (begin - end), f"gap before {name}"
        end = stop
    assert len(body) == end, f"{len(body) - end} bytes after the last tensor"
    tensors, meta = read_safetensors(path)
    with open(expected_path) as f:
        expected = json.load(f)
    assert meta == expected["metadata"], (meta, expected["metadata"])
    assert sorted(tensors) == sorted(expected["tensors"]), (sorted(tensors), sorted(expected["tensors"]))
    for name, want in expected["tensors"].items():
        got = tensors[name]
        assert header[name]["dtype"] == want["dtype"], name
        assert list(got.shape) == want["shape"], name
        assert np.array_equal(got.reshape(-1).astype(np.float64), np.array(want["values"], dtype=np.float64)), name
    print("aligned layout and values match")


def write(path):
    tensors = {
        "a/f32": np.arange(6, dtype=np.float32).reshape(2, 3) / 4,
        "b.i64": np.array([-(2 ** 40), 7], dtype=np.int64),
        "c.u16": np.arange(5000, dtype=np.uint16),
        "d.bool": np.array([True, False, True]),
        "e.empty": np.zeros((0, 4), dtype=np.float16),
        "f.f16": np.array([1.5, -2.25], dtype=np.float16),
    }
    write_safetensors(path, tensors, {"format": "python", "note": "a/b"}, align=ALIGN)


if __name__ == "__main__":
    if sys.argv[1] == "check":
        check(sys.argv[2], sys.argv[3])
    else:
        write(sys.argv[2])
