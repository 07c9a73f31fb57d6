#include "engine/file_transcription/testing/scripted_speech.h"

#include <random>

#include "engine/file_transcription/windowing_policy_identity.h"

namespace tamsel::engine::FileTranscription::testing {
namespace {

constexpr std::int32_t kSampleRate = 16000;
constexpr std::int32_t kTokensPerWordId = 8;

MediaTimeRange relative(const ScriptWord& word, std::int64_t windowStart) {
  return {MediaTime(word.startSample - windowStart, kSampleRate), MediaTime(word.sampleCount, kSampleRate)};
}

}  // namespace

std::vector<ScriptWord> ScriptedSpeech::generate(double seconds, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  auto between = [&](std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(high - low + 1));
  };
  const auto end = static_cast<std::int64_t>(seconds * 1000);
  std::vector<ScriptWord> words;
  for (std::int64_t ms = between(0, 400); ;) {
    const std::int64_t length = between(150, 600);
    if (ms + length > end) break;
    words.push_back({"w" + std::to_string(words.size()), ms * 16, length * 16, static_cast<std::int32_t>(between(1, 4))});
    ms += length + (between(0, 99) == 0 ? between(16000, 40000) : between(0, 300));
  }
  return words;
}

std::expected<ASRWindowResult, ASRWindowingError> ScriptedSpeech::operator()(const ASRWindowRequest& request) const {
  ++calls_;
  if (clock_) clock_->advance(platform::Clock::durationOf(secondsPerWindow_));
  ASRWindowResult result;
  result.language = "English";
  std::int64_t next = 0;  // the first script word this window may return
  for (std::size_t i = 0; i < request.prefixTokens.size(); ++i) {
    const std::int64_t word = request.prefixTokens[i] / kTokensPerWordId;
    if (i == 0 || word != request.prefixTokens[i - 1] / kTokensPerWordId) {
      result.prefixWordRanges.push_back(relative(words_[static_cast<std::size_t>(word)], request.startSample));
    }
    next = word + 1;
  }
  for (auto i = static_cast<std::size_t>(next); i < words_.size(); ++i) {
    const ScriptWord& word = words_[i];
    if (word.startSample < request.startSample) continue;
    if (word.startSample + word.sampleCount > request.endSampleExclusive) break;
    ASRWindowWord returned{{word.text, relative(word, request.startSample)}, {}};
    for (std::int32_t k = 0; k < word.tokenCount; ++k) {
      returned.tokens.push_back(static_cast<std::int32_t>(i) * kTokensPerWordId + k);
    }
    result.words.push_back(std::move(returned));
  }
  return result;
}

ASRTranscriptionIdentity jobIdentity(std::string jobKey, const ASRWindowScheduler& scheduler,
                                     std::optional<std::int64_t> totalSampleCount) {
  return {std::move(jobKey),
          "pack@sha256:" + std::string(64, 'a'),
          "aligner@sha256:" + std::string(64, 'b'),
          scheduler.provenance(),
          WindowingPolicyIdentity::identity(scheduler),
          totalSampleCount,
          kSampleRate};
}

}  // namespace tamsel::engine::FileTranscription::testing
