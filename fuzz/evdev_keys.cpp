// The evdev keyboard decoder (the opt-in dictation key on Wayland). Contract: any bytes, cut into
// reads anywhere, decode without a fault to the same changes as one read of them all, each a
// dictation key's code.
#include <span>
#include <vector>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/event_tap/evdev_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tamsel::platform::event_tap::EvdevKeyDecoder;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::span bytes(reinterpret_cast<const std::byte*>(data), size);
  EvdevKeyDecoder whole;
  const auto once = whole.feed(bytes);
  // The first byte picks the reads' length.
  const std::size_t chunk = size > 0 ? 1 + data[0] % 61 : 1;
  EvdevKeyDecoder pieces;
  std::vector<tamsel::platform::event_tap::EvdevKeyChange> changes;
  for (std::size_t at = 0; at < size; at += chunk) {
    const auto got = pieces.feed(bytes.subspan(at, std::min(chunk, size - at)));
    changes.insert(changes.end(), got.begin(), got.end());
  }
  TAMSEL_CHECK(changes == once, "reads cut elsewhere gave other changes");
  for (const auto& change : once)
    TAMSEL_CHECK(change.keyCode == 61 || change.keyCode == 54 || change.keyCode == 59, "a change of another key");
  return 0;
}
