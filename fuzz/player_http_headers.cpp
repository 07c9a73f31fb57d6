// The media server's Content-Range and ETag header values as the ranged HTTP byte source reads them
// (`HTTPByteSource::contentRange`, `strongETag`). Contract: a range holds start ≤ end < total and
// its numbers are the header's (leading zeros aside); a strong tag is the value itself.
#include <string>

#include "fuzz/support/fuzz_target.h"
#include "player/playback/http_byte_source.h"

namespace {

std::string_view withoutLeadingZeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::player::HTTPByteSource;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto range = HTTPByteSource::contentRange(text)) {
    TAMSEL_CHECK(range->start >= 0 && range->start <= range->end && range->end < range->total, "an impossible range");
    const std::string_view spec = text.substr(text.find(' ') + 1);
    const auto dash = spec.find('-');
    const auto slash = spec.find('/');
    TAMSEL_CHECK(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash, "no range form");
    TAMSEL_CHECK(withoutLeadingZeros(spec.substr(0, dash)) == std::to_string(range->start) &&
                     withoutLeadingZeros(spec.substr(dash + 1, slash - dash - 1)) == std::to_string(range->end) &&
                     withoutLeadingZeros(spec.substr(slash + 1)) == std::to_string(range->total),
                 "a range that is not the header's");
  }
  if (const auto tag = HTTPByteSource::strongETag(text)) {
    TAMSEL_CHECK(*tag == text && tag->size() >= 2 && tag->front() == '"' && tag->back() == '"', "a tag not the header");
  }
  return 0;
}
