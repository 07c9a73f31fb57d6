# Sourced by .ci/run. ccache keeps its folder in the user's cache folder between runs (its default,
# ~/.cache/ccache), capped at 8 GB unless a cap is configured. Paths count relative to the clone and the
# build folder stays out of the hash, so that a fresh clone in another folder hits what earlier runs stored.
# This run's own counters go to a log of its own, apart from anyone else who uses the same folder.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
CCACHE_STATSLOG=$(mktemp)
export CCACHE_STATSLOG

# Sets the cap unless one is configured, before scripts/test installs ccache on a fresh machine: the
# environment, the system's file or the user's (ccache's own places for it).
ccache_begin() {
  [ -z "${CCACHE_MAXSIZE:-}" ] || return 0
  local config=${CCACHE_CONFIGPATH:-${CCACHE_DIR:+$CCACHE_DIR/ccache.conf}}
  [ -n "$config" ] || config=${XDG_CONFIG_HOME:-$HOME/.config}/ccache/ccache.conf
  grep -qs '^[[:space:]]*max_size' /etc/ccache.conf "$config" "$HOME/.ccache/ccache.conf" || export CCACHE_MAXSIZE=8G
}

# Prints this run's hits and misses and the cache's size.
ccache_summary() {
  if command -v ccache >/dev/null; then
    local hits misses kib
    hits=$(grep -c -x -E 'direct_cache_hit|preprocessed_cache_hit' "$CCACHE_STATSLOG" || true)
    misses=$(grep -c -x cache_miss "$CCACHE_STATSLOG" || true)
    kib=$(ccache --print-stats | awk -F'\t' '$1 == "cache_size_kibibyte" { print $2 }')
    awk -v hits="$hits" -v misses="$misses" -v kib="$kib" -v dir="$(ccache -k cache_dir)" -v max="$(ccache -k max_size)" 'BEGIN {
      rate = hits + misses > 0 ? 100 * hits / (hits + misses) : 0
      printf "== ccache: %d hits, %d misses (%.1f %% hit rate); %s holds %.1f GB of %s\n", hits, misses, rate, dir, kib / 1048576, max
    }'
  fi
  rm -f "$CCACHE_STATSLOG"
}

# This run's hit rate so far, a fraction (0 before any compile or without ccache).
ccache_hit_rate() {
  local hits misses
  hits=$(grep -c -x -E 'direct_cache_hit|preprocessed_cache_hit' "$CCACHE_STATSLOG" 2>/dev/null || true)
  misses=$(grep -c -x cache_miss "$CCACHE_STATSLOG" 2>/dev/null || true)
  awk -v h="${hits:-0}" -v m="${misses:-0}" 'BEGIN { printf "%.3f\n", (h + m > 0 ? h / (h + m) : 0) }'
}
