// A swipe word pack as a keyboard host maps it (SwipePack::fromData, the same checks as contentsOf).
// Contract: any bytes load or give one of the pack's errors; a loaded pack answers every query of
// every word, bucket and pair inside its data, and a lexicon and a decoder over it decode a trace
// without a NaN score among its candidates.
#include <cmath>

#include "fuzz/support/fuzz_target.h"
#include "platform/os/clock.h"
#include "swipe/lexicon.h"
#include "swipe/swipe_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::swipe;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  auto pack = SwipePack::fromData(std::vector<std::uint8_t>(data, data + size));
  if (!pack) return 0;
  const int n = pack->wordCount();
  for (int id = 0; id < n; ++id) {
    const auto keys = pack->keys(id);
    TAMSEL_CHECK(!keys.empty(), "a word without keys");
    for (const auto key : keys) TAMSEL_CHECK(key < 26, "a key code past z");
    (void)pack->word(id);
    (void)pack->prior(id);
    (void)pack->languages(id);
    for (int slot = 0; slot < 3; ++slot) (void)pack->languagePrior(id, slot);
    (void)pack->followingCount(id);
    if (const auto found = pack->index(pack->wordBytes(id))) TAMSEL_CHECK(*found >= 0 && *found < n, "an index past N");
    (void)pack->pairCountOf(static_cast<std::uint32_t>(id), static_cast<std::uint32_t>(n - 1 - id));
  }
  for (int bucket = 0; bucket < kBucketCount; ++bucket) {
    for (auto at = pack->bucketBegin(bucket); at < pack->bucketEnd(bucket); ++at) {
      TAMSEL_CHECK(pack->endsAt(at) < static_cast<std::uint32_t>(n), "a bucket lists an id past N");
    }
  }
  Lexicon lexicon(std::move(*pack));
  if (n > 0) (void)lexicon.logPriorAtRank(3);
  const KeyboardGeometry geometry(LayoutName::qwerty, Orientation::portrait, std::nullopt, 2);
  tamsel::platform::ManualClock clock;
  DecoderParams params;
  params.n = 16;
  params.rescore = 20;
  SwipeDecoder decoder(geometry, lexicon, params, clock);
  std::vector<Vec2> trace;
  for (const char letter : std::string_view("qwertghbnm")) trace.push_back(geometry.keys[letter - 'a']->center());
  const float languages[] = {0.5f, 0.3f, 0.2f, 0.1f};
  const auto result =
      decoder.decode(trace, lexicon.count() > 0 ? std::optional(lexicon.word(0)) : std::nullopt, false, 5, languages);
  for (const auto& candidate : result.candidates) {
    TAMSEL_CHECK(!std::isnan(candidate.score), "a NaN score among the candidates");
    TAMSEL_CHECK(candidate.index >= 0 && candidate.index < lexicon.count(), "a candidate past the lexicon");
  }
  return 0;
}
