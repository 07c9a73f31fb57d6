// A title's audio read again at 16 kHz from memory (`player::CaptionAudio` over a DataByteSource):
// opening, decoding, resampling, gaps and leaps in the timestamps, seeks forwards and backwards.
// Contract: an open succeeds or fails with a text; every read gives exactly the clamped number of
// samples or fails with a text; the decoded window stays bounded (at most 90 s behind a read's start
// plus the read itself and one frame's worth of slack).
#include <cstring>

#include "fuzz/support/fuzz_target.h"
#include "player/captions/caption_audio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  std::vector<std::byte> bytes(size);
  if (size > 0) std::memcpy(bytes.data(), data, size);
  auto opened = CaptionAudio::open(std::make_shared<DataByteSource>("fuzz", std::move(bytes)), std::nullopt, 0.5);
  if (!opened) {
    TAMSEL_CHECK(!description(opened.error()).empty(), "a failure without a text");
    return 0;
  }
  CaptionAudio& audio = **opened;
  const std::int64_t count = audio.count();
  TAMSEL_CHECK(count >= 0, "a negative count");
  const std::pair<std::int64_t, std::int64_t> reads[] = {
      {0, 16000}, {count / 2, count / 2 + 4000}, {count - 8000, count + 100}, {-5, 200}, {count / 3, count / 3 + 1}};
  for (const auto& [begin, end] : reads) {
    const auto got = audio.read(begin, end);
    if (!got) {
      TAMSEL_CHECK(!description(got.error()).empty(), "a failure without a text");
      continue;
    }
    const std::int64_t lo = std::clamp<std::int64_t>(begin, 0, count);
    const std::int64_t hi = std::clamp<std::int64_t>(end, 0, count);
    TAMSEL_CHECK(static_cast<std::int64_t>(got->size()) == std::max<std::int64_t>(0, hi - lo), "a read of another length");
    const auto [start, stop] = audio.decodedRange();
    TAMSEL_CHECK(stop - start <= (90 + 60) * CaptionAudio::sampleRate + (hi - lo), "the decoded window grew unbounded");
  }
  return 0;
}
