// What captioning reads from media and peers besides records: audio, cut into speech segments, and
// texts (decoder output, a tab's caption text) that the translation judge scores, docking splits and
// the prefix translator divides over cues. The first byte chooses. Audio: the bytes after the next
// three are frame scores (byte/254, 255 not a number) behind the tracker, fed in chunks of varying
// size, under a configuration the three bytes choose. Contract: segments come in order, never overlap,
// never start before the origin nor end past the audio fed, and are never empty. Texts: split at the
// first NUL into a text and a source whose lines are cue texts; every score stays in its range and a
// division gives one text per cue, each cue at least one word when the words suffice.
#include <cmath>
#include <string>
#include <vector>

#include "engine/captions/cue_builder.h"
#include "engine/captions/docking.h"
#include "engine/captions/live_translator.h"
#include "engine/captions/qwen_prefix_translator.h"
#include "engine/captions/speech_segmenter.h"
#include "engine/captions/translation_judge.h"
#include "engine/vad/tests/scripted_scorer.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"

namespace {

using namespace tamsel::engine;

void segments(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  SpeechSegmenter::Config config;
  config.maxSegment = (2 + data[0] % 200) * 256 / 16000.0;
  config.joinGap = (data[1] % 80) * 256 / 16000.0;
  config.padAfter = data[2] * 0.01;
  const int64_t origin = 1000 * (data[0] % 3);
  SpeechSegmenter segmenter(origin, config, VoiceActivityTracker(std::make_unique<tamsel::engine::testing::ScriptedScorer>()));
  std::vector<float> scores;
  for (std::size_t i = 3; i < size && scores.size() < 20000; ++i)
    scores.push_back(data[i] == 255 ? NAN : data[i] / 254.0f);
  const std::vector<float> audio = tamsel::engine::testing::scriptedAudio(scores);
  std::vector<SpeechSegment> out;
  std::size_t at = 0;
  for (std::size_t step = 0; at < audio.size(); ++step) {
    const std::size_t chunk = std::min<std::size_t>(audio.size() - at, 1 + (step * 7919 + data[step % size]) % 900);
    auto got = segmenter.feed(std::span(audio).subspan(at, chunk));
    at += chunk;
    for (const auto& s : got) TAMSEL_CHECK(s.end <= origin + static_cast<int64_t>(at), "a segment past the audio fed");
    out.insert(out.end(), got.begin(), got.end());
  }
  auto rest = segmenter.finish();
  out.insert(out.end(), rest.begin(), rest.end());
  int64_t last = origin;
  for (const auto& s : out) {
    TAMSEL_CHECK(s.start < s.end, "an empty segment");
    TAMSEL_CHECK(s.start >= last, "segments overlap or go back");
    TAMSEL_CHECK(s.end <= origin + static_cast<int64_t>(audio.size()), "a segment past the audio");
    last = s.end;
  }
}

void texts(std::string_view input) {
  const std::size_t split = input.find('\0');
  const std::string_view text = input.substr(0, split);
  const std::string_view source = split == std::string_view::npos ? std::string_view{} : input.substr(split + 1);
  namespace J = TranslationJudge;
  const CaptionLanguage english = CaptionLanguage::english(), french{"French"};
  (void)J::languageScore(text, english, french);
  const double foreign = J::foreignScript(text, french), similar = J::similarity(text, source);
  TAMSEL_CHECK(foreign >= 0 && foreign <= 1 && similar >= 0 && similar <= 1, "a score out of range");
  const double contained = LiveTranslator::containment(text, source);
  TAMSEL_CHECK(contained >= 0 && contained <= 1, "containment out of range");
  (void)J::echoes(text, source);
  (void)J::stripDelimiters(text);
  (void)Docking::words(source, Docking::functionWordsOf("English"), true);
  std::vector<std::string> cues;
  std::size_t from = 0;
  while (from <= source.size() && cues.size() < 16) {
    const std::size_t end = std::min(source.find('\n', from), source.size());
    cues.emplace_back(source.substr(from, end - from));
    from = end + 1;
  }
  const auto divided = QwenPrefixTranslator::distribute(text, cues);
  TAMSEL_CHECK(divided.size() == (cues.size() < 2 ? std::min<std::size_t>(cues.size(), 1) : cues.size()),
               "not one text per cue");
  if (cues.size() >= 2 && CueBuilder::units(text).size() >= cues.size())
    for (const auto& part : divided) TAMSEL_CHECK(!part.empty(), "a cue without a word though the words suffice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size == 0) return 0;
  if (data[0] % 2 == 0)
    segments(data + 1, size - 1);
  else
    texts(tamsel::fuzz::text(data + 1, size - 1));
  return 0;
}
