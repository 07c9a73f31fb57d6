# Sourced by scripts/sanitize and scripts/fuzz (from the repository root): the one sanitized build both
# lanes share, beside the build folder so that the compiler cache serves all three. It is a fuzz build
# (TAMSEL_FUZZ): the sanitized libraries carry AFL++'s edge hook, which the test programs run as a hook
# that counts nothing, so that the sanitizer lane's tests and the fuzz targets are built from one set
# of objects instead of two.
sanitized_build=${TAMSEL_BUILD_DIR:-build}-sanitize

source scripts/packages.sh

# Configures the shared build; extra arguments are cache settings. Settings not given keep the
# folder's (scripts/fuzz leaves scripts/sanitize's choice of sanitized test programs alone).
sanitized_configure() {
  # AFL++ (its runtime and driver, which the fuzz build links) is these lanes' own package: the common
  # set-up stays without it.
  install_packages afl++
  cmake -S . -B "$sanitized_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAMSEL_FUZZ=ON \
    -DTAMSEL_BENCHMARKS=OFF "$@" >/dev/null
}
