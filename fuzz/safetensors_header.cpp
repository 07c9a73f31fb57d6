// The one checked safetensors header parser (mx, model packs, the punctuation model). Contract: any
// bytes parse or fail with a described error; a parsed header is a JSON object and its data area is
// exactly the bytes after the 8 + n header bytes.
#include "fuzz/support/fuzz_target.h"
#include "platform/base/safetensors_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::span<const std::uint8_t> file(data, size);
  const auto header = tamsel::platform::parseSafetensorsHeader(file);
  if (!header) {
    TAMSEL_CHECK(!header.error().description().empty(), "an error without a description");
    return 0;
  }
  TAMSEL_CHECK(header->object.is_object(), "a header that is not an object");
  const std::uint64_t length = tamsel::platform::safetensorsHeaderLength(file.first<8>());
  TAMSEL_CHECK(length < tamsel::platform::safetensorsHeaderLimit && 8 + length <= size, "a header past the file");
  TAMSEL_CHECK(header->data.data() == data + 8 + length && header->data.size() == size - 8 - length,
               "a data area other than the bytes after the header");
  return 0;
}
