"""The classifier's trace features re-implemented from their steps in numpy float32, for the C++ test.

usage: dunric_features_reference.py TRACES.json WIDTH OUT.f32
TRACES.json: [[[x, y, t], ...], ...]; OUT: per trace the 192 feats then the 2 glob values.
"""
import json
import math
import sys

import numpy as np

f32 = np.float32
traces, width, out = json.load(open(sys.argv[1])), f32(float(sys.argv[2])), sys.argv[3]


def normalize(points):
    return [(f32(f32(f32(f32(x) - f32(3.5)) * f32(395)) / f32(width - f32(7))) + f32(3.5), f32(y), t)
            for x, y, t in points]


def clean(points, eps=1.5):
    n = len(points)
    fx, fy = float(points[-1][0]), float(points[-1][1])
    keep = n
    for k in range(n - 1, -1, -1):
        if math.hypot(float(points[k][0]) - fx, float(points[k][1]) - fy) >= eps:
            keep = min(k + 1, n - 1) + 1
            break
    t0 = points[0][2]
    return [(x, y, t - t0) for x, y, t in points[:keep]]


def featurize(points):
    n = len(points)
    s = [f32(0)]
    for i in range(1, n):
        dx, dy = f32(points[i][0] - points[i - 1][0]), f32(points[i][1] - points[i - 1][1])
        s.append(f32(s[-1] + np.sqrt(f32(dx * dx + dy * dy))))
    length = s[-1]
    feats, previous = [], f32(0)
    for j in range(64):
        b = f32(length * f32(f32(j) / f32(63)))
        k = next((i for i in range(n - 1) if s[i + 1] > b), n - 1)
        i0 = 0 if n < 3 else min(n - 2, k)
        i1 = min(n - 1, i0 + 1)
        delta = f32(s[i1] - s[i0])
        g = f32(0)
        if delta > 0:
            r = f32(f32(b - s[i0]) / max(delta, f32(1e-6)))
            g = f32(0) if r < 0 else min(r, f32(1))
        (xa, ya, ta), (xc, yc, tc) = points[i0], points[i1]
        x = f32(xa + f32(g * f32(xc - xa)))
        y = f32(ya + f32(g * f32(yc - ya)))
        t = f32(f32(ta) + f32(g * f32(f32(tc) - f32(ta))))
        d = f32(0) if j == 0 else f32(t - previous)
        previous = t
        feats += [f32(f32(f32(x / f32(39.5)) - f32(5)) / f32(3)), f32(f32(y / f32(39.5)) - f32(1.2)), f32(d / f32(0.03))]
    glob = [f32(math.log(max(length, f32(1)) / f32(39.5))), f32(math.log(max(previous, f32(0.05))))]
    return feats + glob


np.array([featurize(clean(normalize(t))) for t in traces], dtype="<f4").tofile(out)
