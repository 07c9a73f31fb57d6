#!/usr/bin/env python3
"""Writes GCH.sum beside a precompiled header: a digest of what the header holds, the same in every
folder the same commit builds in. GCC's .gch differs byte for byte between two builds of the same
text, and ccache hashes it into every object that uses it, so that no test object of a clone in
another folder hit the cache; with CCACHE_PCH_EXTSUM ccache hashes this file instead.

  pch_sum.py GCH

The digest covers the header's preprocessed text (no line markers) and its compile line with the
build and source folders taken out, both read from the build folder's compile_commands.json.
"""
import hashlib
import json
import os
import shlex
import subprocess
import sys


def main() -> int:
    gch = os.path.abspath(sys.argv[1])
    build = os.path.dirname(gch)
    while not os.path.exists(os.path.join(build, "compile_commands.json")):
        parent = os.path.dirname(build)
        if parent == build:
            sys.exit(f"pch_sum: no compile_commands.json above {gch}")
        build = parent
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    relative = os.path.relpath(gch, build)
    for entry in entries:
        args = shlex.split(entry["command"])
        if "-o" in args and args[args.index("-o") + 1] in (relative, gch):
            break
    else:
        sys.exit(f"pch_sum: no compile line makes {relative}")
    source = os.path.dirname(os.path.abspath(os.path.join(build, "..")))
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                source = line.split("=", 1)[1].strip()
    out = args.index("-o")
    preprocess = args[:out] + args[out + 2:]
    compile_at = preprocess.index("-c")
    preprocess[compile_at] = "-E"
    preprocess.insert(compile_at, "-P")
    text = subprocess.run(preprocess, cwd=entry["directory"], check=True, capture_output=True).stdout
    digest = hashlib.sha256()
    line = " ".join(args).replace(build, "@BUILD@").replace(source, "@SOURCE@")
    digest.update(line.encode())
    digest.update(b"\0")
    digest.update(text.replace(build.encode(), b"@BUILD@").replace(source.encode(), b"@SOURCE@"))
    summary = digest.hexdigest() + "\n"
    target = gch + ".sum"
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == summary:
                return 0
    except FileNotFoundError:
        pass
    with open(target + ".tmp", "w", encoding="utf-8") as f:
        f.write(summary)
    os.replace(target + ".tmp", target)
    return 0


if __name__ == "__main__":
    sys.exit(main())
