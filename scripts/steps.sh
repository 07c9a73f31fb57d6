# Sourced by scripts/run, scripts/test, scripts/bench and .ci/run (from the repository root): the build
# folder, the job count, the configure, build and test commands, and `step`, which runs one named step
# and keeps its time for `steps_summary`.
build=${TAMSEL_BUILD_DIR:-build}
jobs=${TAMSEL_JOBS:-$(nproc)}
# The test runs' slots: half as many again as the cores. A test keeps about 0.7 of a core busy on
# average (it waits for its processes, servers and sockets), so one slot a core left the machine
# partly idle: measured on two cores (taskset -c 0,1, other work on the machine), the whole test step
# 705 s with -j2 against 679 s with -j3; a fifth of the cases, 142-170 s against 127-129 s (-j4: 123 s),
# the same CPU time. Compiles fill their cores: tamsel_build keeps one job a core.
test_jobs=${TAMSEL_TEST_JOBS:-$((jobs + (jobs + 1) / 2))}

# cmake's configure step; extra arguments are cache settings (-DTAMSEL_SANITIZE=ON).
tamsel_configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# Builds the given targets, or the default one: libraries, tests and programs, without the benchmarks
# unless TAMSEL_BENCHMARKS is on (`tamsel_build benchmarks` builds those alone).
tamsel_build() {
  cmake --build "$build" -j "$jobs" ${1:+--target "$@"}
}

# The tests whose results rest on the kernels: mx's own paths and numerics, and the products OpenBLAS
# computes for it.
kernel_tests='^(mx_numerics|Quantization\.|KernelPaths\.|Vortel|BatchedQMV|PooledProduct\.|ResidualNorm|QKVEpilogue|RingAttention|QwenAttention|ResidualLayerNorm|AttentionFixture|EncoderAttentionKernel)'

# Whether this CPU has every named feature (as /proc/cpuinfo spells them).
cpu_has() {
  local flags f
  flags=" $(grep -m 1 '^flags' /proc/cpuinfo | cut -d: -f2) "
  for f in "$@"; do [[ $flags == *" $f "* ]] || return 1; done
}

# The instruction-set paths of mx's kernels (mx/kernels/isa.h) below the best this CPU has: the ones a
# rerun of the kernels' tests can pick with TAMSEL_MX_ISA.
lower_isa_paths() {
  if cpu_has avx512f avx512bw avx512dq avx512vl avx512_vnni avx512_bf16; then echo avx512; fi
  if cpu_has avx512f avx512bw avx512dq avx512vl; then echo avx2; fi
  # The avx2 path as on an AVX2 CPU without AVX-VNNI, where this one has it.
  if cpu_has avx2 fma avx_vnni; then echo avx2-novnni; fi
  if cpu_has avx2 fma; then echo portable; fi
}

# A line for each kernel path above what this CPU runs, with the features it lacks: the lane names what
# it could not test here (the AVX-512 forms, Vec<16> and the 16-wide transposition, run only there).
skipped_isa_paths() {
  local path features f missing
  for path in "avx512bf16:avx512f avx512bw avx512dq avx512vl avx512_vnni avx512_bf16" \
    "avx512:avx512f avx512bw avx512dq avx512vl" "avx2-vnni:avx2 fma avx_vnni"; do
    features=${path#*:}
    missing=""
    for f in $features; do cpu_has "$f" || missing+=" $f"; done
    [ -z "$missing" ] || echo "kernels on the ${path%%:*} path skipped: this CPU lacks${missing}"
  done
}

# The kernel OpenBLAS runs (OPENBLAS_CORETYPE's, or the one it picks for this CPU) and its threads;
# "not installed" without OpenBLAS.
blas_kernel() {
  /usr/bin/python3 -c '
import ctypes
try:
    lib = ctypes.CDLL("libopenblas.so.0")
    lib.openblas_get_corename.restype = ctypes.c_char_p
    print(lib.openblas_get_corename().decode(), "with", lib.openblas_get_num_threads(), "threads")
except OSError:
    print("not installed")' 2>/dev/null || echo unknown
}

# The kernel OpenBLAS picks by itself for this CPU, whatever this shell forces.
blas_own_kernel() {
  (unset OPENBLAS_CORETYPE OPENBLAS_L2_SIZE; blas_kernel)
}

# The OpenBLAS x86-64 kernels (OPENBLAS_CORETYPE names) whose instructions this CPU has, but the one
# OpenBLAS picks by itself, which every other test run uses: OpenBLAS takes a forced kernel without
# checking that the CPU can run it. Debian's OpenBLAS has no Cooperlake kernel: forced, it runs its own.
blas_kernels() {
  local own kernel kernels=()
  own=$(blas_own_kernel)
  own=${own%% *}
  if cpu_has avx; then kernels+=(Sandybridge); fi
  if cpu_has avx2 fma; then kernels+=(Haswell Zen); fi
  if cpu_has avx512f avx512bw avx512dq avx512vl avx512cd; then kernels+=(SkylakeX); fi
  for kernel in "${kernels[@]}"; do
    [ "$kernel" = "$own" ] || echo "$kernel"
  done
}

# Every test: the layer check, then ctest, then the kernels' numerics again on each lower
# instruction-set path this machine has, so that an AVX-512 machine checks the AVX2 and portable ones
# too, and under each other OpenBLAS kernel it can run, so that a claim that holds only for the kernel
# OpenBLAS picks here fails on any machine.
tamsel_tests() {
  bash scripts/machine
  # Includes against the folder order or an area's declared DEPS, and TamselInput's link line, fail
  # before any other test runs.
  ctest --test-dir "$build" --output-on-failure -R '^layer_check'
  # Cases hold their thread pools to two threads and declare the cores they keep busy (tamsel_test);
  # ctest runs half as many again as the cores (test_jobs), since a case waits much of its time. The
  # real-desktop, Wayland, network-namespace and browser lanes' cases run in their own steps
  # (scripts/desktop, scripts/wayland, scripts/netns, scripts/browser), which install what they need.
  # A new build folder starts from the tests' measured times (scripts/ctest-costs.txt), so that ctest
  # starts the longest first instead of finding them last; ctest keeps its own after each run.
  local costs="$build/Testing/Temporary/CTestCostData.txt"
  if [ ! -s "$costs" ] && [ -s scripts/ctest-costs.txt ]; then
    mkdir -p "$(dirname "$costs")"
    cp scripts/ctest-costs.txt "$costs"
  fi
  ctest --test-dir "$build" --output-on-failure -j "$test_jobs" -LE '^(desktop|netns|browser|wayland)$'
  local isa kernel
  skipped_isa_paths
  for isa in $(lower_isa_paths); do
    echo "kernels on the $isa path:"
    TAMSEL_MX_ISA=$isa ctest --test-dir "$build" --output-on-failure -j "$test_jobs" -R "$kernel_tests"
  done
  for kernel in $(blas_kernels); do
    echo "kernels under OpenBLAS's $kernel kernel:"
    OPENBLAS_CORETYPE=$kernel ctest --test-dir "$build" --output-on-failure -j "$test_jobs" -R "$kernel_tests"
  done
}

# The options of a lane's script for its own tests (scripts/desktop, scripts/wayland):
#   --repeat N    each test run up to N times in a row, stopping at its first failure
#                 (ctest --repeat until-fail:N): a test that rests on a timing fails sooner or later
#   -R REGEX      only the tests whose names match
# Sets lane_ctest (the arguments they add to ctest) and lane_repeat (N, or empty).
lane_options() {
  lane_ctest=()
  lane_repeat=""
  while [ $# -gt 0 ]; do
    case $1 in
      --repeat)
        if ! [[ ${2:-} =~ ^[1-9][0-9]*$ ]]; then echo "--repeat needs a count of runs, not '${2:-}'" >&2; return 2; fi
        lane_repeat=$2
        lane_ctest+=(--repeat "until-fail:$2")
        shift 2 ;;
      -R)
        if [ -z "${2:-}" ]; then echo "-R needs a pattern of test names" >&2; return 2; fi
        lane_ctest+=(-R "$2")
        shift 2 ;;
      *) echo "unknown option '$1' (options: --install, --repeat N, -R REGEX)" >&2; return 2 ;;
    esac
  done
}

step_names=()
step_millis=()
step_current=""
step_start=0
steps_start=$(date +%s%N)
# A script that runs other scripts' steps (.ci/run) sets TAMSEL_STEP_LOG to a file: every step, in this
# shell and in the scripts it starts, adds a line "depth<TAB>name<TAB>milliseconds" to it, the depth
# counting the steps it runs inside (scripts/test's desktop step holds scripts/desktop's own).
export TAMSEL_STEP_DEPTH=${TAMSEL_STEP_DEPTH:-0}

_millis_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
_seconds() { printf '%d.%d s' $(($1 / 1000)) $(($1 % 1000 / 100)); }

# step NAME COMMAND...: runs COMMAND as the named step and prints how long it took. A failing command
# ends the script (set -e), and steps_summary then names it as the step that failed.
step() {
  step_current=$1
  shift
  echo "== $step_current"
  step_start=$(date +%s%N)
  TAMSEL_STEP_DEPTH=$((TAMSEL_STEP_DEPTH + 1)) "$@"
  step_names+=("$step_current")
  step_millis+=("$(_millis_since "$step_start")")
  echo "== $step_current: $(_seconds "${step_millis[-1]}")"
  if [ -n "${TAMSEL_STEP_LOG:-}" ]; then
    printf '%d\t%s\t%d\n' "$TAMSEL_STEP_DEPTH" "$step_current" "${step_millis[-1]}" >>"$TAMSEL_STEP_LOG"
  fi
  step_current=""
}

# Prints each step's time and the total since this file was sourced (run it from an EXIT trap).
steps_summary() {
  local i
  echo "== times"
  for i in "${!step_names[@]}"; do
    printf '  %-12s %10s\n' "${step_names[$i]}" "$(_seconds "${step_millis[$i]}")"
  done
  if [ -n "$step_current" ]; then
    local millis
    millis=$(_millis_since "$step_start")
    printf '  %-12s %10s  failed\n' "$step_current" "$(_seconds "$millis")"
    # The run that started this script reports it too.
    if [ -n "${TAMSEL_STEP_LOG:-}" ]; then
      printf '%d\t%s (failed)\t%d\n' "$TAMSEL_STEP_DEPTH" "$step_current" "$millis" >>"$TAMSEL_STEP_LOG"
    fi
  fi
  printf '  %-12s %10s\n' total "$(_seconds "$(_millis_since "$steps_start")")"
}

# steps_report MINUTES: the summary of every step in TAMSEL_STEP_LOG (nested ones indented under the
# step that ran them), each with its share of the total; past MINUTES it warns, without failing, and
# names the largest outer step.
steps_report() {
  local limit=$1 total failed=""
  total=$(_millis_since "$steps_start")
  [ -z "$step_current" ] || failed="$step_current	$(_millis_since "$step_start")"
  echo "== times (share of the total)"
  awk -F'\t' -v total="$total" -v limit="$limit" -v failed="$failed" '
    function secs(t) { return sprintf("%d.%d s", t / 1000, t % 1000 / 100) }
    function share(t) { return total > 0 ? 100 * t / total : 0 }
    { depth[NR] = $1; name[NR] = $2; ms[NR] = $3 }
    $1 == 0 && $3 > largest_ms { largest_ms = $3; largest = $2 }
    END {
      # A step is logged when it ends, after the steps it ran: each is printed under its outer step.
      first = 1
      for (outer = 1; outer <= NR; outer++) {
        if (depth[outer] != 0) continue
        printf "  %-20s %10s %5.1f %%\n", name[outer], secs(ms[outer]), share(ms[outer])
        for (i = first; i < outer; i++)
          printf "  %-20s %10s %5.1f %%\n", sprintf("%" 2 * depth[i] "s", "") name[i], secs(ms[i]), share(ms[i])
        first = outer + 1
      }
      if (failed != "") {
        split(failed, f, "\t")
        printf "  %-20s %10s  failed\n", f[1], secs(f[2])
      }
      printf "  %-20s %10s\n", "total", secs(total)
      if (total > limit * 60000)
        printf "== warning: the run took %s, past %d minutes; the largest step is %s (%s)\n", secs(total), limit, largest, secs(largest_ms)
    }' "$TAMSEL_STEP_LOG"
}
