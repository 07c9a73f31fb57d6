# Sourced by .ci/run. ccache keeps its folder in the user's cache folder between runs (its default,
# ~/.cache/ccache), capped at 8 GB unless a cap is configured. Paths count relative to the clone and the
# build folder stays out of the hash, so that a fresh clone in another folder hits what earlier runs stored.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true

# Notes ccache's counters once it is installed (after scripts/setup).
ccache_begin() {
  if ! command -v ccache >/dev/null; then return; fi
  if ccache -p | grep -q '^(default) max_size'; then export CCACHE_MAXSIZE=8G; fi
  ccache_before=$(ccache --print-stats)
}

# Prints this run's hits and misses and the cache's size.
ccache_summary() {
  [ -n "${ccache_before:-}" ] || return 0
  local after
  after=$(ccache --print-stats)
  awk -F'\t' -v dir="$(ccache -k cache_dir)" -v max="$(ccache -k max_size)" '
    NR == FNR { before[$1] = $2; next }
    { now[$1] = $2 }
    END {
      hits = now["direct_cache_hit"] - before["direct_cache_hit"] + now["preprocessed_cache_hit"] - before["preprocessed_cache_hit"]
      misses = now["cache_miss"] - before["cache_miss"]
      rate = hits + misses > 0 ? 100 * hits / (hits + misses) : 0
      printf "== ccache: %d hits, %d misses (%.1f %% hit rate); %s holds %.1f GB of %s\n", hits, misses, rate, dir,
             now["cache_size_kibibyte"] / 1048576, max
    }' <(echo "$ccache_before") <(echo "$after")
}
