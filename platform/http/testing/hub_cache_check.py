#!/usr/bin/env python3
"""The hub's own client (huggingface_hub) on a hub cache, as the independent end of the cache tests.

  hub_cache_check.py read CACHE REPO [FILE...]   offline (local_files_only): the snapshot folder, then
                                                  "FILE SHA256" of each file (or each FILE named), then
                                                  scan_cache_dir's view: "repo REPO files N size BYTES
                                                  refs REF,..." and any warnings
  hub_cache_check.py download CACHE REPO          snapshot_download from HF_ENDPOINT into CACHE
"""
import hashlib
import os
import sys

from huggingface_hub import scan_cache_dir, snapshot_download


def main():
    mode, cache, repo, *files = sys.argv[1:]
    if mode == "download":
        print(snapshot_download(repo, cache_dir=cache))
        return 0
    folder = snapshot_download(repo, cache_dir=cache, local_files_only=True, allow_patterns=files or None)
    print(folder)
    for base, _, names in sorted(os.walk(folder)):
        for name in sorted(names):
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                print(os.path.relpath(path, folder), hashlib.sha256(f.read()).hexdigest())
    info = scan_cache_dir(cache)
    for cached in info.repos:
        print("repo", cached.repo_id, "files", cached.nb_files, "size", cached.size_on_disk,
              "refs", ",".join(sorted(cached.refs)))
    for warning in info.warnings:
        print("warning", warning)
    return 0


if __name__ == "__main__":
    sys.exit(main())
