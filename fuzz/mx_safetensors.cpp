// The array layer's safetensors loader (zero-copy over a map). Contract: any file loads or throws
// mx::Error with a text; what loads saves a file that loads back with the same names, types, shapes,
// bytes and metadata.
#include <cstring>

#include "fuzz/support/fuzz_target.h"
#include "mx/core/error.h"
#include "mx/io/safetensors.h"

namespace {

bool sameArrays(const tamsel::mx::SafetensorsLoad& a, const tamsel::mx::SafetensorsLoad& b) {
  if (a.first.size() != b.first.size() || a.second != b.second) return false;
  for (const auto& [name, array] : a.first) {
    const auto other = b.first.find(name);
    if (other == b.first.end() || other->second.dtype() != array.dtype() || other->second.shape() != array.shape()) {
      return false;
    }
    if (std::memcmp(other->second.raw_data(), array.raw_data(), array.nbytes()) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto folder = tamsel::fuzz::freshScratchFolder();
  const auto path = folder / "input.safetensors";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  tamsel::mx::SafetensorsLoad loaded;
  try {
    loaded = tamsel::mx::load_safetensors(path.string());
  } catch (const tamsel::mx::Error& error) {
    TAMSEL_CHECK(std::strlen(error.what()) > 0, "an error without a text");
    return 0;
  }
  std::size_t bytes = 0;
  for (const auto& [name, array] : loaded.first) bytes += array.nbytes();
  TAMSEL_CHECK(bytes <= size, "arrays of more bytes than the file holds");
  const auto copy = folder / "copy.safetensors";
  tamsel::mx::save_safetensors(copy.string(), loaded.first, loaded.second);
  TAMSEL_CHECK(sameArrays(tamsel::mx::load_safetensors(copy.string()), loaded), "a saved file loads as another");
  return 0;
}
