// What the streaming captioner decides from a lane's words and a peer's settings: the commit pick over
// live words and tokens, and segment planning over committed source and translated words. The first
// byte chooses. Commit: each next pair of bytes is a word (its end in tenths of a second, 255 absent;
// its token end) and each byte after a NUL a token ("'", ".", "", a word). Contract: the candidate is a
// word's token end and what is committed lies at or after it, never past the tokens' count when the
// candidate is within it. Plan: the bytes after the first eight settings bytes (segment lengths, pause,
// snap, wait, speech-rate limit; 255 not a number) are words (start step, length, text kind), the source
// words before a NUL and the translated ones after it. Contract: segments in order over disjoint word
// ranges within the words, slices within the translated words and never running backwards.
#include <cmath>
#include <string>
#include <vector>

#include "engine/captions/streaming_steps.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"

namespace {

using namespace tamsel::engine;

void commit(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  std::vector<LiveWord> words;
  while (at + 1 < size && data[at] != 0) {
    LiveWord word;
    if (data[at] != 255) word.end = data[at] / 10.0;
    if (data[at + 1] != 255) word.tokenEnd = data[at + 1] % 64;
    words.push_back(word);
    at += 2;
  }
  static const char* kinds[] = {"'s", "\u2019t", ".", "", " w", "?!", ",", " x"};
  std::vector<std::string> texts;
  for (++at; at < size; ++at) texts.push_back(kinds[data[at] % 8]);
  std::vector<int32_t> tokens(texts.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) tokens[i] = static_cast<int32_t>(i);
  const double line = size > 0 ? data[0] / 20.0 : 0;
  const auto pick = StreamingSteps::commitPick(words, line, tokens, [&](int32_t id) { return texts[id]; });
  if (pick.through) {
    TAMSEL_CHECK(pick.candidate, "commit without a candidate");
  }
  if (pick.candidate && *pick.candidate <= static_cast<int64_t>(tokens.size()) && pick.through &&
      *pick.through >= *pick.candidate) {
    TAMSEL_CHECK(*pick.through <= static_cast<int64_t>(tokens.size()), "commit past the tokens");
  }
}

double setting(std::uint8_t byte, double scale) { return byte == 255 ? NAN : byte * scale; }

void plan(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return;
  StreamingCaptionerConfig config;
  config.minSegmentSeconds = setting(data[0], 0.1);
  config.maxSegmentSeconds = setting(data[1], 0.1);
  config.pauseSeconds = setting(data[2], 0.02);
  config.snapSeconds = setting(data[3], 0.05);
  config.translationWaitSeconds = setting(data[4], 0.2);
  if (data[5] % 4 == 0)
    config.maxWordsPerSecond.reset();
  else
    config.maxWordsPerSecond = setting(data[5], 0.1);
  config.implausibleWords = data[6] % 12;
  const bool final = data[7] & 1, lane = data[7] & 2;
  std::vector<TimedWord> source;
  std::vector<TimedWord> translated;
  auto* into = &source;
  double clock = 0;
  static const char* kinds[] = {"w", "end.", "why?", "\u3002", "so,", "x", "y", "\u2026"};
  for (std::size_t at = 8; at + 2 < size; at += 3) {
    if (data[at] == 0 && into == &source) {
      into = &translated;
      clock = 0;
      at -= 2;
      continue;
    }
    clock += (data[at] == 255 ? NAN : (data[at] - 64) * 0.05);  // may run backwards
    into->push_back({kinds[data[at + 2] % 8], clock, clock + data[at + 1] * 0.05, false});
  }
  StreamingLive live(tamsel::platform::Uuid{}, 0, 0);
  if (lane) live.translation = StreamingLive::Translation{1, CaptionLanguage{"English"}, std::nullopt, 0};
  const auto result =
      StreamingSteps::plan(live, config, source, lane ? std::optional(translated) : std::nullopt, final);
  int64_t word = 0, slice = 0;
  for (const auto& segment : result.segments) {
    TAMSEL_CHECK(segment.first >= word && segment.end > segment.first, "segments in order, never empty");
    TAMSEL_CHECK(segment.end <= static_cast<int64_t>(source.size()), "a segment past the words");
    TAMSEL_CHECK(segment.sliceBegin >= slice && segment.sliceEnd >= segment.sliceBegin, "slices run forwards");
    TAMSEL_CHECK(segment.sliceEnd <= static_cast<int64_t>(translated.size()), "a slice past the translated words");
    word = segment.end;
    slice = segment.sliceEnd;
  }
  TAMSEL_CHECK(live.emittedSource >= word && live.emittedSource <= static_cast<int64_t>(source.size()),
               "emitted source words");
  TAMSEL_CHECK(live.emittedTranslation <= static_cast<int64_t>(translated.size()), "emitted translated words");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    commit(data + 1, size - 1);
  else
    plan(data + 1, size - 1);
  return 0;
}
