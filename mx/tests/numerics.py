#!/usr/bin/python3
"""Numerics harness of the mx array layer.

Builds random cases for every operation family (broadcasting, promotion, reductions, gathers and
scatters, matrix products, convolutions, …), runs them all through mx_numerics_driver in one request,
and compares every result with torch or numpy, with a tolerance per element type. Run with Debian's
own python3, which sees python3-torch and python3-numpy.

    /usr/bin/python3 numerics.py --driver build/mx/tests/mx_numerics_driver [--seed N] [--only FAMILY]
"""
import argparse
import json
import math
import os
import struct
import subprocess
import sys

import numpy as np
import torch

TORCH = {
    "bool": torch.bool, "uint8": torch.uint8, "int8": torch.int8, "int16": torch.int16,
    "int32": torch.int32, "int64": torch.int64, "float16": torch.float16,
    "bfloat16": torch.bfloat16, "float32": torch.float32, "float64": torch.float64,
}
NAME = {v: k for k, v in TORCH.items()}
TAG = {"bool": "BOOL", "uint8": "U8", "int8": "I8", "int16": "I16", "int32": "I32", "int64": "I64",
       "float16": "F16", "bfloat16": "BF16", "float32": "F32", "float64": "F64", "uint32": "U32",
       "uint16": "U16", "uint64": "U64"}
FROM_TAG = {v: k for k, v in TAG.items()}
NUMPY = {"bool": np.bool_, "uint8": np.uint8, "int8": np.int8, "int16": np.int16, "int32": np.int32,
         "int64": np.int64, "float16": np.float16, "float32": np.float32, "float64": np.float64,
         "uint32": np.uint32, "uint16": np.uint16, "uint64": np.uint64}
FLOATS = ["float16", "bfloat16", "float32"]
INTS = ["uint8", "int8", "int16", "int32", "int64"]
# Relative tolerance per type: one rounding step of the type (mx rounds float32 results once more).
RTOL = {"float16": 2.0 ** -10 * 1.01, "bfloat16": 2.0 ** -7 * 1.01, "float32": 2e-6, "float64": 1e-12}
EPS = {"float16": 2.0 ** -10, "bfloat16": 2.0 ** -7, "float32": 2.0 ** -23, "float64": 2.0 ** -52}
# The driver's kernel path (its response says), for the checks whose bounds depend on it.
KERNEL = {"path": ""}


# ---------------------------------------------------------------- safetensors with torch tensors

def write_safetensors(path, tensors, metadata):
    header = {"__metadata__": metadata}
    blobs, offset = [], 0
    for name in sorted(tensors):
        t = tensors[name]
        if isinstance(t, np.ndarray):  # types torch lacks (uint32)
            dtype = {np.dtype(v): k for k, v in NUMPY.items()}[t.dtype]
            raw = np.ascontiguousarray(t).tobytes()
        else:
            t = t.contiguous()
            dtype = NAME[t.dtype]
            raw = (t.view(torch.int16) if dtype == "bfloat16" else t).numpy().tobytes()
        header[name] = {"dtype": TAG[dtype], "shape": list(t.shape), "data_offsets": [offset, offset + len(raw)]}
        blobs.append(raw)
        offset += len(raw)
    text = json.dumps(header, separators=(",", ":")).encode()
    text += b" " * ((8 - (8 + len(text)) % 8) % 8)
    with open(path, "wb") as f:
        f.write(struct.pack("<Q", len(text)))
        f.write(text)
        for b in blobs:
            f.write(b)


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    n = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + n])
    meta = header.pop("__metadata__", {})
    base = 8 + n
    out = {}
    for name, e in header.items():
        dtype = FROM_TAG[e["dtype"]]
        b, end = e["data_offsets"]
        raw = data[base + b:base + end]
        shape = e["shape"]
        if dtype == "bfloat16":
            arr = np.frombuffer(raw, dtype=np.int16).reshape(shape).copy()
            out[name] = torch.from_numpy(arr).view(torch.bfloat16)
        elif dtype in ("uint32", "uint16", "uint64"):
            out[name] = torch.from_numpy(np.frombuffer(raw, dtype=NUMPY[dtype]).reshape(shape).astype(np.int64))
        else:
            out[name] = torch.from_numpy(np.frombuffer(raw, dtype=NUMPY[dtype]).reshape(shape).copy())
        out[name + "#dtype"] = dtype
    return out, meta


# ---------------------------------------------------------------- cases

class Suite:
    def __init__(self, rng):
        self.rng = rng
        self.tensors = {}
        self.cases = []
        self.checks = {}

    def tensor(self, t):
        name = "t%d" % len(self.tensors)
        self.tensors[name] = t
        return name

    def add(self, family, op, inputs, params, check, pre=None, expect_error=False):
        cid = "c%d" % len(self.cases)
        case = {"id": cid, "op": op, "inputs": [self.tensor(t) for t in inputs], "params": params}
        if pre:
            case["pre"] = pre
        self.cases.append(case)
        self.checks[cid] = (family, op, inputs, params, check, pre, expect_error)

    # Random data of a type.
    def data(self, shape, dtype, positive=False, low=None, high=None):
        g = self.rng
        if dtype == "bool":
            return torch.from_numpy(g.random(shape) < 0.5)
        if dtype in INTS:
            lo = 0 if dtype == "uint8" or positive else (-20 if low is None else low)
            hi = 40 if high is None else high
            return torch.from_numpy(g.integers(lo, hi, size=shape).astype(NUMPY[dtype]))
        x = g.standard_normal(shape)
        if positive:
            x = np.abs(x) + 0.1
        return torch.from_numpy(x.astype(np.float32)).to(TORCH[dtype])

    def shape(self, ndim=None, low=1, high=7):
        ndim = self.rng.integers(1, 5) if ndim is None else ndim
        return [int(v) for v in self.rng.integers(low, high, size=ndim)]

    def broadcast_partner(self, shape):
        out = [1 if self.rng.random() < 0.3 else d for d in shape]
        drop = self.rng.integers(0, len(shape))
        return out[drop:]


def ref64(t):
    return t.to(torch.float64) if t.dtype != torch.bool else t


def close(out, ref, dtype, atol=0.0, rtol=None):
    """Whether out (from mx) matches ref (float64 or exact) for an output of type dtype."""
    if dtype in ("bool",) + tuple(INTS) or dtype in ("uint32", "uint16", "uint64"):
        return torch.equal(out.to(torch.int64), ref.to(torch.int64)), "exact"
    o = out.to(torch.float64)
    r = ref.to(torch.float64)
    if o.shape != r.shape:
        return False, "shape %s vs %s" % (list(o.shape), list(r.shape))
    rt = RTOL[dtype] if rtol is None else rtol
    both_nan = torch.isnan(o) & torch.isnan(r)
    same_inf = torch.isinf(r) & (o == r)
    err = (o - r).abs()
    ok = (err <= atol + rt * r.abs()) | both_nan | same_inf
    if bool(ok.all()):
        return True, ""
    i = int(torch.argmax((~ok).to(torch.int8)).item()) if ok.numel() else 0
    a = atol.flatten()[i].item() if isinstance(atol, torch.Tensor) and atol.numel() > 1 else float(atol)
    return False, "worst at flat %d: mx %r ref %r (atol %.3g rtol %.3g)" % (
        i, o.flatten()[i].item(), r.flatten()[i].item(), a, rt)


def product_bound(op, a, b):
    """Elementwise bound on a float32 sum of products, op(a, b) over K terms: K roundings (EPS is two units
    of roundoff) of the sum of the terms' magnitudes, op(|a|, |b|) in float64."""
    x, y = a.double().abs(), b.double().abs()
    terms = op(torch.ones_like(x), torch.ones_like(y)).amax()  # the longest sum
    return EPS["float32"] * terms * op(x, y)


# ---------------------------------------------------------------- families

def binary_family(s):
    ops = {
        "add": torch.add, "subtract": torch.sub, "multiply": torch.mul, "maximum": torch.maximum,
        "minimum": torch.minimum,
    }
    types = FLOATS + ["int32", "uint8", "int8", "int64", "bool"]
    for op, fn in ops.items():
        for _ in range(6):
            ta, tb = s.rng.choice(types), s.rng.choice(types)
            if op == "subtract":  # torch refuses bool subtraction
                ta, tb = ("int32" if ta == "bool" else ta), ("int32" if tb == "bool" else tb)
            sa = s.shape()
            sb = s.broadcast_partner(sa)
            if s.rng.random() < 0.5:
                sa, sb = sb, sa
            a, b = s.data(sa, ta), s.data(sb, tb)

            def check(out, a=a, b=b, fn=fn):
                rt = torch.result_type(a, b)
                ref = fn(a, b)
                dt = NAME[rt]
                if out[1] != dt:
                    return False, "type %s, expected %s" % (out[1], dt)
                if dt in FLOATS:
                    ref = fn(a.to(torch.float64), b.to(torch.float64)).to(rt)
                return close(out[0], ref, dt)
            s.add("broadcast+promotion", op, [a, b], {}, check)
    # Division promotes integers to float32.
    for _ in range(6):
        ta, tb = s.rng.choice(FLOATS + ["int32"]), s.rng.choice(FLOATS + ["int32"])
        sa = s.shape()
        a, b = s.data(sa, ta), s.data(s.broadcast_partner(sa), tb)
        if tb == "int32":
            b = torch.where(b == 0, torch.ones_like(b), b)
        else:
            b = torch.where(b.abs() < 0.1, torch.full_like(b, 0.5), b)

        def check(out, a=a, b=b):
            rt = torch.result_type(a, b)
            dt = "float32" if not rt.is_floating_point else NAME[rt]
            if out[1] != dt:
                return False, "type %s, expected %s" % (out[1], dt)
            return close(out[0], (a.to(torch.float64) / b.to(torch.float64)).to(TORCH[dt]), dt)
        s.add("broadcast+promotion", "divide", [a, b], {}, check)
    # Comparisons give bool.
    for op, fn in {"greater": torch.gt, "equal": torch.eq}.items():
        for _ in range(3):
            t = s.rng.choice(FLOATS + ["int32"])
            sa = s.shape()
            a, b = s.data(sa, t), s.data(s.broadcast_partner(sa), t)
            if op == "equal":
                b = a.clone() if s.rng.random() < 0.5 else b
            s.add("comparison", op, [a, b], {}, lambda out, a=a, b=b, fn=fn: close(out[0], fn(a, b), "bool"))
    # Strided inputs: a transposed operand.
    for t in FLOATS:
        a = s.data([3, 4, 5], t)
        b = s.data([5, 4, 3], t)

        def check(out, a=a, b=b):
            ref = (a.to(torch.float64) + b.permute(2, 1, 0).to(torch.float64)).to(a.dtype)
            return close(out[0], ref, NAME[a.dtype])
        s.add("strided", "add", [a, b], {}, check, pre=[None, [2, 1, 0]])


def unary_family(s):
    ops = {
        "negative": (torch.neg, False), "abs": (torch.abs, False), "square": (torch.square, False),
        "sqrt": (torch.sqrt, True), "rsqrt": (torch.rsqrt, True), "exp": (torch.exp, False),
        "log": (torch.log, True), "erf": (torch.erf, False), "sigmoid": (torch.sigmoid, False),
        "sin": (torch.sin, False), "cos": (torch.cos, False), "tanh": (torch.tanh, False),
    }
    for op, (fn, positive) in ops.items():
        for t in FLOATS:
            a = s.data(s.shape(), t, positive=positive)

            def check(out, a=a, fn=fn, t=t):
                ref = fn(a.to(torch.float64))
                # cos/sin near a zero lose relative precision; allow an absolute float32 step.
                return close(out[0], ref.to(TORCH[t]), t, atol=EPS[t] * 2)
            s.add("unary", op, [a], {}, check)
    # The functions with a sixteen-lane form, over their whole range in runs long enough for it: the
    # logistic function on both sides of where that form hands over to the formula (|x| = 80), with
    # outputs in the subnormal range, and erf on both sides of its two branches' seam (|x| = 1) and of
    # where it reaches ±1; non-finite elements; float32 within a few units of roundoff.
    specials = [0.0, -0.0, 1e-30, float("inf"), -float("inf"), float("nan")]
    sweeps = {
        "sigmoid": (torch.sigmoid, 2.0 ** -22, torch.cat([torch.linspace(-120, 120, 2401, dtype=torch.float64), torch.tensor(
            [-80.0, 80.0, -80.00001, 80.00001, -87.0, -89.0, -103.0] + specials, dtype=torch.float64)])),
        "erf": (torch.erf, 2.0 ** -21, torch.cat([torch.linspace(-6, 6, 4801, dtype=torch.float64),
                                                  torch.linspace(0.999, 1.001, 201, dtype=torch.float64), torch.tensor(
            [-1.0, 1.0, 0.9999999, 1.0000001, 3.99, 4.0, 4.01, -4.0, 1e-5, -1e-38] + specials, dtype=torch.float64)])),
    }
    for op, (fn, rtol, sweep) in sweeps.items():
        for t in FLOATS:
            a = sweep.to(TORCH[t])
            s.add("unary", op, [a], {},
                  lambda out, a=a, t=t, fn=fn, rtol=rtol: close(out[0], fn(a.to(torch.float64)).to(TORCH[t]), t,
                                                                 atol=2.0 ** -149, rtol=rtol if t == "float32" else RTOL[t]))
    for op in ["negative", "abs", "square"]:
        a = s.data(s.shape(), "int32")
        fn = ops[op][0]
        s.add("unary", op, [a], {}, lambda out, a=a, fn=fn: close(out[0], fn(a), "int32"))
    # Integer inputs of float functions give float32.
    a = s.data([5], "int32", positive=True)
    s.add("unary", "exp", [a], {}, lambda out, a=a: (out[1] == "float32", "type " + out[1]))
    # where with broadcast and promotion.
    for _ in range(4):
        shape = s.shape()
        c = s.data(s.broadcast_partner(shape), "bool")
        x = s.data(shape, s.rng.choice(FLOATS))
        y = s.data(s.broadcast_partner(shape), s.rng.choice(FLOATS))

        def check(out, c=c, x=x, y=y):
            rt = torch.result_type(x, y)
            return close(out[0], torch.where(c, x.to(rt), y.to(rt)), NAME[rt])
        s.add("where", "where", [c, x, y], {}, check)
    # Type conversions.
    for src in FLOATS + ["int32", "bool", "uint8"]:
        for dst in FLOATS + ["int32", "bool", "uint8", "int16"]:
            a = s.data([17], src, positive=dst == "uint8")
            if src in FLOATS and dst in INTS:
                a = (a * 10).to(a.dtype)
            s.add("astype", "astype", [a], {"dtype": dst},
                  lambda out, a=a, dst=dst: close(out[0], a.to(TORCH[dst]), dst))


def reduction_family(s):
    fns = {
        "sum": lambda x, d, k: torch.sum(x, dim=d, keepdim=k),
        "mean": lambda x, d, k: torch.mean(x, dim=d, keepdim=k),
        "max": lambda x, d, k: torch.amax(x, dim=d, keepdim=k),
        "min": lambda x, d, k: torch.amin(x, dim=d, keepdim=k),
        "logsumexp": lambda x, d, k: torch.logsumexp(x, dim=d, keepdim=k),
        "norm": lambda x, d, k: torch.linalg.vector_norm(x, dim=d, keepdim=k),
    }
    for op, fn in fns.items():
        for t in FLOATS + (["int32"] if op in ("sum", "max", "min") else []):
            for _ in range(3):
                shape = s.shape(low=1, high=9)
                nd = len(shape)
                k = int(s.rng.integers(1, nd + 1))
                axes = sorted(int(v) for v in s.rng.choice(nd, size=k, replace=False))
                if s.rng.random() < 0.2:
                    axes = list(range(nd))
                keep = bool(s.rng.random() < 0.5)
                a = s.data(shape, t)

                def check(out, a=a, axes=axes, keep=keep, fn=fn, t=t, op=op):
                    if t == "int32":
                        return close(out[0], fn(a.to(torch.int64), axes, keep), "int32")
                    x = a.to(torch.float64)
                    ref = fn(x, axes, keep)
                    m = 1
                    for ax in axes:
                        m *= a.shape[ax]
                    scale = torch.sum(x.abs(), dim=axes, keepdim=keep) if op in ("sum", "mean", "norm") else None
                    if op == "mean":
                        scale = scale / m
                    atol = 0.0
                    if scale is not None:
                        atol = float(scale.max()) * 4 * EPS["float32"] * math.sqrt(m)
                    rtol = RTOL[t] * (2 if op in ("mean", "logsumexp", "norm") else 1)
                    return close(out[0], ref.to(TORCH[t]).to(torch.float64), t, atol=atol, rtol=rtol)
                s.add("reduction", op, [a], {"axes": axes, "keepdims": keep}, check)
    for op in ["argmax", "argmin"]:
        for t in FLOATS + ["int32"]:
            shape = s.shape(low=2, high=9)
            axis = int(s.rng.integers(-len(shape), len(shape)))
            a = s.data(shape, t)
            fn = torch.argmax if op == "argmax" else torch.argmin
            s.add("reduction", op, [a], {"axis": axis, "keepdims": False},
                  lambda out, a=a, axis=axis, fn=fn: (out[1] == "uint32" and torch.equal(
                      out[0], fn(a.to(torch.float64), dim=axis)), "indices or type " + out[1]))
    # Softmax in both modes over one or more axes.
    for t in FLOATS:
        for precise in (False, True):
            for axes in ([-1], [0], [1, 2]):
                shape = [3, 5, 40] if axes != [0] else [6, 7]
                a = (s.data(shape, "float32") * 3).to(TORCH[t])

                def check(out, a=a, axes=axes, t=t, precise=precise):
                    x = a.to(torch.float64)
                    e = torch.exp(x - torch.amax(x, dim=axes, keepdim=True))
                    ref = e / torch.sum(e, dim=axes, keepdim=True)
                    rtol = RTOL[t] * (3 if (t != "float32" and not precise) else 1.5)
                    return close(out[0], ref.to(TORCH[t]), t, atol=EPS[t] / 64, rtol=rtol)
                s.add("softmax", "softmax", [a], {"axes": axes, "precise": precise}, check)
    # Cross-entropy (mean) against torch.
    for t in ["float32", "bfloat16"]:
        logits = s.data([4, 3, 11], t)
        targets = torch.from_numpy(s.rng.integers(0, 11, size=(4, 3)).astype(np.int32))

        def check(out, logits=logits, targets=targets, t=t):
            ref = torch.nn.functional.cross_entropy(logits.to(torch.float64).reshape(-1, 11),
                                                    targets.reshape(-1).to(torch.int64))
            return close(out[0], ref, t, rtol=RTOL[t] * 4)
        s.add("cross_entropy", "cross_entropy", [logits, targets], {}, check)
    # Cumulative sum.
    for t in ["float32", "int32"]:
        a = s.data([4, 9], t)
        # Prefix j is j float32 roundings away from the exact sum, each at most the prefix's magnitude.
        s.add("reduction", "cumsum", [a], {"axis": 1},
              lambda out, a=a, t=t: close(out[0], torch.cumsum(a.to(torch.float64), 1).to(TORCH[t]), t,
                                          atol=EPS["float32"] * torch.arange(1, 10) * torch.cumsum(a.double().abs(), 1)))


def sort_family(s):
    for t in ["float32", "bfloat16", "int32"]:
        for _ in range(3):
            shape = s.shape(low=2, high=12)
            axis = int(s.rng.integers(-len(shape), len(shape)))
            a = s.data(shape, t)

            def check(out, a=a, axis=axis, t=t):
                values, idx = torch.sort(a.to(torch.float64), dim=axis, stable=True)
                ok1, why1 = close(out[0], values.to(a.dtype), t)
                ok2 = torch.equal(out[2], idx)
                return ok1 and ok2, why1 or ("" if ok2 else "indices differ")
            s.add("sort", "sort", [a], {"axis": axis}, check)
    for t in ["float32", "bfloat16"]:
        shape = s.shape(ndim=2, low=4, high=30)
        k = int(s.rng.integers(1, shape[-1]))
        a = s.data(shape, t)

        def check(out, a=a, k=k, t=t):
            values, _ = torch.topk(a.to(torch.float64), k, dim=-1, largest=True, sorted=True)
            ok1, why = close(out[0], values.to(a.dtype), t)
            picked = torch.gather(a, -1, out[2].to(torch.int64))
            ok2 = torch.equal(picked.to(torch.float64), out[0].to(torch.float64))
            return ok1 and ok2, why or ("" if ok2 else "indices do not pick the values")
        s.add("topk", "topk", [a], {"k": k, "axis": -1}, check)


def gather_family(s):
    for t in ["float32", "bfloat16", "int32"]:
        table = s.data([7, 5, 3], t)
        for axis in (0, 1, -1):
            n = table.shape[axis]
            idx = torch.from_numpy(s.rng.integers(-n, n, size=(2, 4)).astype(np.int32))
            s.add("gather", "take", [table, idx], {"axis": axis},
                  lambda out, table=table, idx=idx, axis=axis, t=t: close(
                      out[0], torch.from_numpy(np.take(ref64(table).numpy(), idx.numpy(), axis=axis)), t))
        # take_along_axis with indices broadcast on the other axes.
        idx = torch.from_numpy(s.rng.integers(0, 5, size=(1, 6, 3)).astype(np.int32))
        s.add("gather", "take_along_axis", [table, idx], {"axis": 1},
              lambda out, table=table, idx=idx, t=t: close(
                  out[0], torch.from_numpy(np.take_along_axis(
                      ref64(table).numpy(), np.broadcast_to(idx.numpy(), (7, 6, 3)), axis=1)), t))
        # put_along_axis with broadcast indices and values, distinct slots.
        slots = s.rng.permutation(5)[:2].reshape(1, 2, 1).astype(np.int32)
        idx = torch.from_numpy(slots)
        values = s.data([7, 2, 1], t)

        def check(out, table=table, idx=idx, values=values, t=t):
            ref = ref64(table).numpy().copy()
            np.put_along_axis(ref, np.broadcast_to(idx.numpy(), (7, 2, 3)),
                              np.broadcast_to(ref64(values).numpy(), (7, 2, 3)), axis=1)
            return close(out[0], torch.from_numpy(ref), t)
        s.add("scatter", "put_along_axis", [table, idx, values], {"axis": 1}, check)
    # Out-of-range indices are errors.
    s.add("gather", "take", [s.data([3], "float32"), torch.tensor([3], dtype=torch.int32)], {"axis": 0},
          None, expect_error=True)


def shape_family(s):
    a = s.data([4, 6, 5], "float32")
    b = s.data([4, 2, 5], "bfloat16")
    s.add("shape", "concatenate", [a, b], {"axis": 1},
          lambda out, a=a, b=b: close(out[0], torch.cat([a, b.to(torch.float32)], 1), "float32"))
    s.add("shape", "stack", [a, a], {"axis": -1}, lambda out, a=a: close(out[0], torch.stack([a, a], -1), "float32"))
    s.add("shape", "split", [a], {"indices": [1, 4], "axis": 1},
          lambda out, a=a: all(close(out[i * 2], p, "float32")[0] for i, p in enumerate(torch.split(a, [1, 3, 2], 1)))
          and (True, "") or (False, "parts differ"))
    s.add("shape", "slice", [a], {"start": [-3, 0, 4], "stop": [4, 6, 0], "strides": [1, 2, -2]},
          lambda out, a=a: close(out[0], torch.from_numpy(a.numpy()[-3:4, 0:6:2, 4:0:-2].copy()), "float32"))
    u = s.data([2, 3, 1], "float32")

    def check(out, a=a, u=u):
        ref = a.numpy().copy()
        ref[1:3, 0:6:2, :] = u.numpy()
        return close(out[0], torch.from_numpy(ref), "float32")
    s.add("shape", "slice_update", [a, u], {"start": [1, 0, 0], "stop": [3, 6, 5], "strides": [1, 2, 1]}, check)
    s.add("shape", "broadcast_to", [s.data([3, 1], "int32")], {"shape": [2, 3, 4]},
          lambda out: (list(out[0].shape) == [2, 3, 4], "shape"))


def matmul_family(s):
    for t in FLOATS:
        for _ in range(5):
            m, k, n = (int(v) for v in s.rng.integers(1, 70, size=3))
            batch_a = [int(v) for v in s.rng.integers(1, 4, size=s.rng.integers(0, 3))]
            batch_b = [1 if s.rng.random() < 0.5 else d for d in batch_a][s.rng.integers(0, len(batch_a) + 1):]
            a = s.data(batch_a + [m, k], t)
            b = s.data(batch_b + [k, n], t)
            trans = s.rng.random() < 0.5
            pre = None
            if trans:  # hand b over as the transpose of a [.., n, k] array
                b = b.transpose(-1, -2).contiguous()
                nd = b.dim()
                pre = [None, list(range(nd - 2)) + [nd - 1, nd - 2]]

            def check(out, a=a, b=b, trans=trans, t=t, k=k):
                bb = b.transpose(-1, -2) if trans else b
                ref = torch.matmul(a.to(torch.float64), bb.to(torch.float64))
                atol = k * 2 * EPS["float32"] * float(a.abs().max()) * float(b.abs().max())
                return close(out[0], ref.to(TORCH[t]), t, atol=atol)
            s.add("matmul", "matmul", [a, b], {}, check, pre=pre)
    # Vectors on either side.
    a, b = s.data([7], "float32"), s.data([3, 7, 4], "float32")
    s.add("matmul", "matmul", [a, b], {}, lambda out, a=a, b=b: close(
        out[0], torch.matmul(a.double(), b.double()).float(), "float32", atol=product_bound(torch.matmul, a, b)))
    # addmm: bias + x · Wᵀ.
    for t in FLOATS:
        x, w, bias = s.data([5, 33], t), s.data([17, 33], t), s.data([17], t)

        def check(out, x=x, w=w, bias=bias, t=t):
            ref = bias.to(torch.float64) + x.to(torch.float64) @ w.to(torch.float64).T
            # A sum of 33 products and the bias: 34 roundings of the magnitudes' sum.
            atol = 34 * EPS["float32"] * (bias.double().abs() + x.double().abs() @ w.double().abs().T)
            return close(out[0], ref.to(TORCH[t]), t, atol=atol)
        s.add("matmul", "addmm", [bias, x, w], {}, check, pre=[None, None, [1, 0]])
    s.add("matmul", "matmul", [s.data([2, 3], "float32"), s.data([4, 2], "float32")], {}, None, expect_error=True)


def conv_family(s):
    F = torch.nn.functional
    for t in ["float32", "bfloat16"]:
        for _ in range(4):
            groups = int(s.rng.choice([1, 2]))
            cin, cout = 2 * int(s.rng.integers(1, 4)), 2 * int(s.rng.integers(1, 4))
            kh, kw = int(s.rng.integers(1, 4)), int(s.rng.integers(1, 4))
            stride = [int(v) for v in s.rng.integers(1, 3, size=2)]
            padding = [int(v) for v in s.rng.integers(0, 2, size=2)]
            dilation = [int(v) for v in s.rng.integers(1, 3, size=2)]
            x = s.data([2, 9, 8, cin], t)
            w = s.data([cout, kh, kw, cin // groups], t)
            params = {"stride": stride, "padding": padding, "dilation": dilation, "groups": groups}

            def check(out, x=x, w=w, p=params, t=t):
                def conv(x, w):
                    return F.conv2d(x.permute(0, 3, 1, 2), w.permute(0, 3, 1, 2), stride=p["stride"],
                                    padding=p["padding"], dilation=p["dilation"], groups=p["groups"]).permute(0, 2, 3, 1)
                ref = conv(x.to(torch.float64), w.to(torch.float64))
                return close(out[0], ref.to(TORCH[t]), t, atol=product_bound(conv, x, w))
            s.add("conv", "conv2d", [x, w], params, check)
        for _ in range(3):
            cin, cout, k = int(s.rng.integers(1, 6)), int(s.rng.integers(1, 6)), int(s.rng.integers(1, 4))
            stride, padding, dilation = int(s.rng.integers(1, 3)), int(s.rng.integers(0, 2)), int(s.rng.integers(1, 3))
            x, w = s.data([2, 13, cin], t), s.data([cout, k, cin], t)
            params = {"stride": stride, "padding": padding, "dilation": dilation, "groups": 1}

            def check(out, x=x, w=w, p=params, t=t):
                def conv(x, w):
                    return F.conv1d(x.permute(0, 2, 1), w.permute(0, 2, 1), stride=p["stride"], padding=p["padding"],
                                    dilation=p["dilation"]).permute(0, 2, 1)
                ref = conv(x.to(torch.float64), w.to(torch.float64))
                return close(out[0], ref.to(TORCH[t]), t, atol=product_bound(conv, x, w))
            s.add("conv", "conv1d", [x, w], params, check)
    # The encoder's front-end convolution: 3 × 3, stride 2, padding 1.
    x, w = s.data([2, 16, 20, 3], "float32"), s.data([8, 3, 3, 3], "float32")
    params = {"stride": [2, 2], "padding": [1, 1], "dilation": [1, 1], "groups": 1}
    def front(x, w):
        return F.conv2d(x.permute(0, 3, 1, 2), w.permute(0, 3, 1, 2), stride=2, padding=1).permute(0, 2, 3, 1)
    s.add("conv", "conv2d", [x, w], params, lambda out, x=x, w=w: close(
        out[0], front(x.double(), w.double()), "float32", atol=product_bound(front, x, w)))
    # As a streaming pulse runs it: float32 input, bfloat16 weights, one step of a few rows (2 and 10,
    # streamed) or of more than a streamed product takes (40), in one group or two.
    for width, groups in ((3, 1), (19, 2), (79, 1)):
        x, w = s.data([1, 1, width, 4], "float32"), s.data([6, 3, 3, 4 // groups], "bfloat16")
        params = {"stride": [2, 2], "padding": [1, 1], "dilation": [1, 1], "groups": groups}

        def check_pulse(out, x=x, w=w, groups=groups):
            def conv(x, w):
                return F.conv2d(x.permute(0, 3, 1, 2), w.permute(0, 3, 1, 2), stride=2, padding=1,
                                groups=groups).permute(0, 2, 3, 1)
            atol = product_bound(conv, x, w)
            if KERNEL["path"] == "avx512bf16":
                # x rounded to bfloat16 for the dot products: 2⁻⁸ of each product's magnitude.
                atol = atol + 2.0 ** -8 * conv(x.double().abs(), w.double().abs())
            return close(out[0], conv(x.double(), w.double()), "float32", atol=atol)
        s.add("conv", "conv2d", [x, w], params, check_pulse)


# ---------------------------------------------------------------- fast kernels

def norm_family(s):
    for t in FLOATS:
        for d in (7, 128, 1024):
            x = s.data([3, 2, d], t)
            w = s.data([d], t)
            b = s.data([d], t)

            def check_rms(out, x=x, w=w, t=t):
                xx = x.to(torch.float64)
                ref = xx / torch.sqrt(torch.mean(xx * xx, -1, keepdim=True) + 1e-6) * w.to(torch.float64)
                return close(out[0], ref.to(TORCH[t]), t, rtol=RTOL[t] * 2.5, atol=EPS[t] * 1e-2)
            s.add("norms", "rms_norm", [x, w], {"eps": 1e-6}, check_rms)

            def check_ln(out, x=x, w=w, b=b, t=t):
                xx = x.to(torch.float64)
                ref = torch.nn.functional.layer_norm(xx, (xx.shape[-1],), w.to(torch.float64), b.to(torch.float64), 1e-5)
                scale = float((w.to(torch.float64).abs() * 4).max())
                return close(out[0], ref.to(TORCH[t]), t, rtol=RTOL[t] * 2.5, atol=EPS[t] * scale)
            s.add("norms", "layer_norm", [x, w, b], {"eps": 1e-5}, check_ln)


def rope_reference(x, dims, traditional, base, scale, offsets):
    """x [B, H, L, D] float64; offsets one per batch entry."""
    xx = x.to(torch.float64).clone()
    B, L = x.shape[0], x.shape[-2]
    half = dims // 2
    inv = base ** (-2.0 * torch.arange(half, dtype=torch.float64) / dims)
    out = xx.clone()
    for b in range(B):
        pos = scale * (offsets[b] + torch.arange(L, dtype=torch.float64))
        theta = pos[:, None] * inv[None, :]
        c, sn = torch.cos(theta), torch.sin(theta)
        if traditional:
            x1, x2 = xx[b, ..., 0:dims:2], xx[b, ..., 1:dims:2]
            out[b, ..., 0:dims:2] = x1 * c - x2 * sn
            out[b, ..., 1:dims:2] = x1 * sn + x2 * c
        else:
            x1, x2 = xx[b, ..., :half], xx[b, ..., half:dims]
            out[b, ..., :half] = x1 * c - x2 * sn
            out[b, ..., half:dims] = x1 * sn + x2 * c
    return out


def rope_family(s):
    for t in FLOATS:
        for traditional in (False, True):
            x = s.data([2, 3, 5, 16], t)
            dims = 12 if traditional else 16
            base, scale = 10000.0, 1.0 if not traditional else 0.5
            offset = int(s.rng.integers(0, 3000))
            params = {"dims": dims, "traditional": traditional, "base": base, "scale": scale, "offset": offset}
            s.add("rope", "rope", [x], params, lambda out, x=x, p=params, t=t: close(
                out[0], rope_reference(x, p["dims"], p["traditional"], p["base"], p["scale"], [p["offset"]] * 2).to(TORCH[t]),
                t, rtol=RTOL[t] * 2, atol=EPS[t] * 2 + (p["offset"] + 5) * 5e-7))
            offs = torch.from_numpy(s.rng.integers(0, 5000, size=2).astype(np.int32))
            params = {"dims": dims, "traditional": traditional, "base": 1e6, "scale": 1.0}
            s.add("rope", "rope", [x, offs], params, lambda out, x=x, p=params, t=t, offs=offs: close(
                out[0], rope_reference(x, p["dims"], p["traditional"], p["base"], p["scale"], offs.tolist()).to(TORCH[t]),
                t, rtol=RTOL[t] * 2, atol=EPS[t] * 4 + (max(offs.tolist()) + 5) * 5e-7))


def attention_reference(q, k, v, scale, mask=None, causal=False):
    """(attention in float64, a bound on a float32 computation's error of each output). A score is a sum of
    D products, within D roundings of its magnitude; the softmax turns score errors ds into relative weight
    errors of at most 2·max(ds) plus its own roundings (exp, the sum of Lk, the division); the weighted sum
    of Lk values adds Lk roundings of its magnitude."""
    q, k, v = (a.to(torch.float64) for a in (q, k, v))
    group = q.shape[1] // k.shape[1]
    k = k.repeat_interleave(group, dim=1)
    v = v.repeat_interleave(group, dim=1)
    scores = scale * q @ k.transpose(-1, -2)
    D, Lq, Lk = q.shape[-1], q.shape[2], k.shape[2]
    ds = (D + 1) * EPS["float32"] * scale * (q.abs() @ k.abs().transpose(-1, -2))
    if causal:
        allowed = torch.arange(Lk)[None, :] <= (Lk - Lq + torch.arange(Lq))[:, None]
        scores = scores.masked_fill(~allowed, float("-inf"))
    if mask is not None:
        if mask.dtype == torch.bool:
            scores = scores.masked_fill(~mask, float("-inf"))
        else:
            scores = scores + mask.to(torch.float64)
    weights = torch.softmax(scores, -1)
    ds = torch.where(weights > 0, ds, torch.zeros_like(ds)).amax(-1, keepdim=True)
    bound = (2 * ds + (2 * Lk + 4) * EPS["float32"]) * (weights @ v.abs())
    return weights @ v, bound


def attention_family(s):
    for t in FLOATS:
        for kind in ("none", "additive", "bool", "causal"):
            B, Hq, Hkv, Lq, Lk, D = 2, 4, 2, int(s.rng.integers(1, 9)), 11, 16
            q, k, v = s.data([B, Hq, Lq, D], t), s.data([B, Hkv, Lk, D], t), s.data([B, Hkv, Lk, D], t)
            inputs, params = [q, k, v], {"scale": D ** -0.5}
            mask = None
            if kind == "additive":
                mask = torch.zeros([1, 1, Lq, Lk])
                mask[..., : Lk // 3] = float("-inf")
                mask = mask.to(TORCH[t])
                inputs.append(mask)
            elif kind == "bool":
                mask = torch.from_numpy(s.rng.random((B, 1, Lq, Lk)) < 0.7)
                mask[..., 0] = True
                inputs.append(mask)
            elif kind == "causal":
                params["mask_mode"] = "causal"
            def check(out, q=q, k=k, v=v, m=mask, c=kind == "causal", t=t):
                ref, bound = attention_reference(q, k, v, D ** -0.5, m, c)
                # The float32 computation's bound, then one rounding to the output type.
                return close(out[0], ref.to(TORCH[t]), t, rtol=RTOL[t], atol=bound * (1 + RTOL[t]))
            s.add("attention", "sdpa", inputs, params, check)


# ---------------------------------------------------------------- quantisation

E2M1 = np.array([0, .5, 1, 1.5, 2, 3, 4, 6, -0.0, -.5, -1, -1.5, -2, -3, -4, -6], dtype=np.float32)


def e4m3(codes):
    c = codes.astype(np.int64)
    e, m = (c >> 3) & 15, c & 7
    mag = np.where(e == 0, m * 2.0 ** -9, (1 + m / 8.0) * 2.0 ** (e - 7)).astype(np.float32)
    mag = np.where((e == 15) & (m == 7), np.nan, mag).astype(np.float32)
    return np.where(c & 0x80, -mag, mag).astype(np.float32)


def codes_of(words, bits):
    """Values of a little-endian bit stream per row: words [O, W] uint32 → [O, W·32/bits]."""
    w = words.numpy().astype(np.uint32) if isinstance(words, torch.Tensor) else words
    b = np.unpackbits(w.astype("<u4").view(np.uint8).reshape(w.shape[0], -1), axis=1, bitorder="little")
    b = b.reshape(w.shape[0], -1, bits).astype(np.uint32)
    return (b << np.arange(bits, dtype=np.uint32)).sum(axis=-1).astype(np.uint32)


def decode(mode, bits, group, words, scales, biases=None, global_scale=1.0):
    """The float32 weights a quantised matrix stands for, written from the formats."""
    q = codes_of(words, bits)
    O, K = q.shape
    def per_group(a):
        return np.repeat(a.reshape(O, K // group), group, axis=1)
    if mode == "affine":
        s = per_group(scales.to(torch.float32).numpy())
        b = per_group(biases.to(torch.float32).numpy())
        return (s * q.astype(np.float32)).astype(np.float32) + b
    if mode == "mxfp4":
        vals = E2M1[q]
        s = per_group(np.ldexp(np.float32(1), scales.numpy().astype(np.int32) - 127).astype(np.float32))
    elif mode == "mxfp8":
        vals = e4m3(q)
        s = per_group(np.ldexp(np.float32(1), scales.numpy().astype(np.int32) - 127).astype(np.float32))
    else:
        vals = E2M1[q]
        s = per_group((e4m3(scales.numpy().astype(np.uint8)) * np.float32(global_scale)).astype(np.float32))
    return (vals * s).astype(np.float32)


MODES = [("affine", b, g) for b in (2, 3, 4, 5, 6, 8) for g in (32, 64, 128)] + [
    ("mxfp4", 4, 32), ("mxfp8", 8, 32), ("nvfp4", 4, 16)]


def quant_family(s):
    for mode, bits, group in MODES:
        t = "bfloat16" if s.rng.random() < 0.5 else "float32"
        O, K = 37, 640  # a part tile of outputs and a part chunk of K in the streamed product
        w = s.data([O, K], t)
        params = {"group_size": group, "bits": bits, "mode": mode}
        gs = [torch.tensor([0.75], dtype=torch.float32)] if mode == "nvfp4" else []

        # quantize → the codes decode, by the numpy decoder, to within one step of the weights.
        def check_q(out, w=w, mode=mode, bits=bits, group=group, gs=gs):
            words, scales = out[0], out[2]
            biases = out[4] if mode == "affine" else None
            if out[1] != "uint32" or list(words.shape) != [w.shape[0], w.shape[1] * bits // 32]:
                return False, "codes %s %s" % (out[1], list(words.shape))
            deq = decode(mode, bits, group, words, scales, biases, gs[0].item() if gs else 1.0)
            err = np.abs(deq - w.to(torch.float32).numpy())
            grp = np.abs(w.to(torch.float32).numpy()).reshape(w.shape[0], -1, group).max(-1)
            if mode == "affine":
                step = np.repeat((np.ptp(w.to(torch.float32).numpy().reshape(w.shape[0], -1, group), -1) /
                                  (2 ** bits - 1)), group, 1)
                # The group's edge is exact and zero is a code, so the far end may sit up to a step away.
                ok = np.all(err <= step * 1.01 + 1e-2 * np.abs(w.to(torch.float32).numpy()) + 1e-6)
            else:
                rel = {"mxfp4": 0.5, "mxfp8": 0.13, "nvfp4": 0.5}[mode]
                ok = np.all(err <= np.repeat(grp, group, 1) * rel + 1e-6)
            return bool(ok), "" if ok else "reconstruction error %.4g" % err.max()
        s.add("quantize", "quantize", [w] + gs, params, check_q)

        # dequantize is exact against the decoder, for codes and scales built directly.
        words = s.rng.integers(0, 2 ** 32, size=(O, K * bits // 32), dtype=np.uint64).astype(np.uint32)
        if mode == "mxfp8":  # no NaN codes (0x7f, 0xff) in the products
            b = words.view(np.uint8)
            b[(b & 0x7f) == 0x7f] &= 0xfe
        if mode == "affine":
            scales = s.data([O, K // group], t)
            biases = s.data([O, K // group], t)
            inputs = [words, scales, biases]
        else:
            low, high = (110, 135) if mode != "nvfp4" else (0, 0x7e)
            scales = torch.from_numpy(s.rng.integers(low, high, size=(O, K // group)).astype(np.uint8))
            biases = None
            inputs = [words, scales]
        inputs += gs

        def check_d(out, words=words, scales=scales, biases=biases, mode=mode, bits=bits, group=group, t=t, gs=gs):
            ref = decode(mode, bits, group, words, scales, biases,
                         gs[0].item() if gs else 1.0)
            dt = t if mode == "affine" else "bfloat16"
            ref = torch.from_numpy(ref).to(TORCH[dt])
            same = torch.equal(out[0].to(torch.float32).nan_to_num(123.0), ref.to(torch.float32).nan_to_num(123.0))
            return same and out[1] == dt, "" if same else "not bit-exact"
        s.add("dequantize", "dequantize", inputs, params, check_d)

        # quantized_matmul against the decoded weights, for 1, 2, 8, 30 (streamed) and 70 rows (in blocks of
        # streamed rows at 8 bits, else tiled).
        for rows in (1, 2, 8, 30, 70):
            x = s.data([rows, K], t)

            def check_mm(out, x=x, words=words, scales=scales, biases=biases, mode=mode, bits=bits, group=group, t=t,
                         gs=gs):
                wd = decode(mode, bits, group, words, scales, biases,
                            gs[0].item() if gs else 1.0).astype(np.float64)
                wd = np.nan_to_num(wd)
                ref = x.to(torch.float64) @ torch.from_numpy(wd).T
                atol = K * 4 * EPS["float32"] * float(x.abs().max()) * float(np.abs(wd).max() + 1e-30)
                if mode == "affine" and bits == 8 and KERNEL["path"] in ("avx512bf16", "avx2-vnni"):
                    # x rounded to int8 per row and group (the bound beside the kernel): each element within
                    # e_g = max|x_g|/127·(1 + 2⁻²²)·(1/2 + 2⁻¹⁵), which moves y by Σ_g e_g·Σ_{k∈g}|w_k|, and
                    # (G + 10)·2⁻²⁴·Σ_k (|s·c_k| + |b|)(|x_k| + e_g) of float roundings, with c ≤ 255.
                    G = K // group
                    xa = x.to(torch.float64).abs().reshape(x.shape[0], G, group)
                    e = xa.amax(-1) / 127 * (1 + 2.0 ** -22) * (0.5 + 2.0 ** -15)
                    wg = torch.from_numpy(np.abs(wd).reshape(-1, G, group).sum(-1))
                    sb = 255 * scales.to(torch.float64).abs() + biases.to(torch.float64).abs()
                    terms = (xa.sum(-1) + group * e) @ sb.T
                    atol = atol + e @ wg.T + (G + 10) * 2.0 ** -24 * terms
                return close(out[0], ref.to(TORCH[t]), t, atol=atol)
            s.add("quantized_matmul", "quantized_matmul", [x] + inputs, params, check_mm)


FAMILIES = {
    "binary": binary_family, "unary": unary_family, "reduction": reduction_family, "sort": sort_family,
    "gather": gather_family, "shape": shape_family, "matmul": matmul_family, "conv": conv_family,
    "norms": norm_family, "rope": rope_family, "attention": attention_family, "quant": quant_family,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--work", default="/tmp/mx-numerics")
    ap.add_argument("--seed", type=int, default=20240611)
    ap.add_argument("--only", action="append")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    torch.manual_seed(args.seed)
    suite = Suite(np.random.default_rng(args.seed))
    for name, family in FAMILIES.items():
        if not args.only or name in args.only:
            family(suite)
    request = os.path.join(args.work, "request.safetensors")
    response = os.path.join(args.work, "response.safetensors")
    write_safetensors(request, suite.tensors, {"cases": json.dumps(suite.cases)})
    subprocess.run([args.driver, request, response], check=True)
    results, meta = read_safetensors(response)
    errors = json.loads(meta.get("errors", "{}"))
    KERNEL["path"] = meta.get("kernel_path", "")
    passed = failed = 0
    per_family = {}
    for cid, (family, op, inputs, params, check, pre, expect_error) in suite.checks.items():
        if expect_error:
            ok, why = cid in errors, "expected an error"
        elif cid in errors:
            ok, why = False, "error: " + errors[cid]
        else:
            outs = []
            k = 0
            while "%s.out%d" % (cid, k) in results:
                outs.append(results["%s.out%d" % (cid, k)])
                outs.append(results["%s.out%d#dtype" % (cid, k)])
                k += 1
            try:
                ok, why = check(outs)
            except Exception as e:  # a failing comparison is a failed case, not a crash
                ok, why = False, "check raised %r" % e
        fam = per_family.setdefault(family, [0, 0])
        if ok:
            passed += 1
            fam[0] += 1
        else:
            failed += 1
            fam[1] += 1
            shapes = [list(t.shape) for t in inputs]
            types = [NAME.get(t.dtype, str(t.dtype)) for t in inputs]
            print("FAIL %s %s %s %s %s: %s" % (cid, op, shapes, types, params, why))
    for fam, (p, f) in sorted(per_family.items()):
        print("  %-22s %4d passed %4d failed" % (fam, p, f))
    print("numerics: %d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
