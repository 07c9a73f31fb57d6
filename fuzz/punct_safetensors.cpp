// The punctuation model's own reader of its weights file. Contract: any file opens or is refused with
// a described error; every tensor the header lists reads, at the shape it claims, as that many floats
// or is refused, and never reads past the file.
#include <nlohmann/json.hpp>

#include "fuzz/support/fuzz_target.h"
#include "ime-model/punctuation/safe_tensors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto path = tamsel::fuzz::freshScratchFolder() / "start.safetensors";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  const auto file = tamsel::ime_model::SafeTensors::open(path);
  if (!file) {
    TAMSEL_CHECK(!file.error().description().empty(), "a refusal without a description");
    return 0;
  }
  for (const auto& [name, entry] : file->header().items()) {
    if (!entry.is_object() || !entry.contains("shape") || !entry["shape"].is_array()) continue;
    // The shape the header claims is the one asked for, however large: the reader must refuse a claim
    // past the file before it allocates.
    std::vector<std::int64_t> shape;
    for (const auto& extent : entry["shape"]) {
      if (extent.is_number_unsigned() && extent.get<std::uint64_t>() <= std::uint64_t{1} << 40) {
        shape.push_back(extent.get<std::int64_t>());
      }
    }
    if (shape.size() != entry["shape"].size()) continue;
    std::uint64_t count = 1;  // saturates instead of overflowing
    for (const std::int64_t extent : shape) {
      const auto e = static_cast<std::uint64_t>(extent);
      count = e != 0 && count > UINT64_MAX / e ? UINT64_MAX : count * e;
    }
    const auto matrix = file->matrix(name, shape);
    TAMSEL_CHECK(!matrix || (matrix->size() == count && count * 2 <= size), "a matrix of another size");
    if (shape.size() >= 2) {
      const auto transposed = file->transposed(name, shape);
      TAMSEL_CHECK(!transposed || transposed->size() == count, "a transpose of another size");
    }
  }
  return 0;
}
