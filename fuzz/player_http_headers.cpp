// The media server's Content-Range and ETag header values as the ranged HTTP byte source reads them
// (`HTTPByteSource::contentRange`, `strongETag`). Contract: a range holds start ≤ end < total and
// prints back as the header it came from (lowercased unit aside); a strong tag is the value itself.
#include <string>

#include "fuzz/support/fuzz_target.h"
#include "player/playback/http_byte_source.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::HTTPByteSource;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto range = HTTPByteSource::contentRange(text)) {
    TAMSEL_CHECK(range->start >= 0 && range->start <= range->end && range->end < range->total, "an impossible range");
    const std::string printed = std::to_string(range->start) + "-" + std::to_string(range->end) + "/" +
                                std::to_string(range->total);
    TAMSEL_CHECK(text.size() >= printed.size() && text.substr(text.size() - printed.size()) == printed,
                 "a range that is not the header's");
  }
  if (const auto tag = HTTPByteSource::strongETag(text)) {
    TAMSEL_CHECK(*tag == text && tag->size() >= 2 && tag->front() == '"' && tag->back() == '"', "a tag not the header");
  }
  return 0;
}
