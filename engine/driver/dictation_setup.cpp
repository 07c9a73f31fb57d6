#include "engine/driver/dictation_setup.h"

#include <algorithm>
#include <cmath>

namespace tamsel::engine {

int64_t DictationSetup::pulseFrames(const EncoderStreamPolicy& policy) { return policy.pulseFrames.value_or(100); }

int64_t DictationSetup::realPulseMs() const {
  return std::lround(static_cast<double>(pulseFrames()) * 10.0 * static_cast<double>(liveSpeed));
}

bool DictationSetup::validLiveSpeed(float speed) { return std::isfinite(speed) && speed > 0; }

EncoderStreamPolicy DictationSetup::atLiveSpeed(const EncoderStreamPolicy& policy, float speed) {
  if (speed == 1.0f || !validLiveSpeed(speed)) return policy;
  const int64_t pulse = pulseFrames(policy);
  const int64_t shorter =
      std::clamp<int64_t>(std::llround(static_cast<double>(pulse) / static_cast<double>(speed)), 1, pulse);
  const auto handoff = policy.handoff == EncoderStreamPolicy::Handoff::delayed ? EncoderStreamPolicy::Handoff::replace
                                                                                : policy.handoff;
  return EncoderStreamPolicy(policy.execution, policy.windowChunks, policy.rightChunks, handoff, policy.band, shorter);
}

LivePrimer DictationSetup::historyPrimer(const VocabularyHistory& history) {
  return LivePrimer{LivePrimer::History{.text = history.text, .audio = history.audio, .pool = 1}};
}

std::expected<DictationSetup, DictationSetupRecordedError> DictationSetup::recorded(
    const DictationRecord& record, const std::optional<VocabularyHistory>& history,
    std::span<const ASRLanguage> spoken) {
  const std::optional<ASRLanguage> language =
      record.language ? ASRLanguage::fromRawValue(*record.language) : std::nullopt;
  std::vector<ASRLanguage> recordedLimit;
  for (const auto& name : record.languages.value_or(std::vector<std::string>{})) {
    if (auto parsed = ASRLanguage::fromName(name)) recordedLimit.push_back(*parsed);
  }
  std::optional<LivePrimer> livePrimer;
  if (history) {
    livePrimer = historyPrimer(*history);
  } else if (record.vocabulary && !record.vocabulary->empty()) {
    livePrimer = LivePrimer{LivePrimer::Vocabulary{*record.vocabulary}};
  }

  if (record.route.has_value() && *record.route == "macos") {
    const std::string encoderText = record.encoderPolicy.value_or("-");
    auto encoder = record.encoderPolicy ? EncoderStreamPolicy::parse(*record.encoderPolicy) : std::nullopt;
    if (!encoder) return std::unexpected(DictationSetupRecordedError{"encoder policy " + encoderText});
    auto decode = record.decodePolicy ? RewindDecodePolicy::parse(*record.decodePolicy) : std::nullopt;
    if (!decode) {
      return std::unexpected(DictationSetupRecordedError{"decode policy " + record.decodePolicy.value_or("-")});
    }
    DictationSetup setup{.encoderPolicy = *encoder, .decodePolicy = *decode, .language = language,
                         .limit = language ? std::vector<ASRLanguage>{} : recordedLimit, .primer = livePrimer};
    if (record.historyLayout) {
      setup.historyLayout = HistoryLayouts::fromRawValue(*record.historyLayout).value_or(HistoryLayout::english);
    }
    setup.adapterPath = record.adapter;
    setup.prefillRowBudget = record.prefillRowBudget;
    setup.contextText = record.contextText;
    setup.liveSpeed = record.liveSpeed.value_or(1.0f);
    return setup;
  }

  const int64_t pulseMs = record.pulseMs.value_or(640);
  std::string text = "ring:4:1:lazy:b2+1";
  if (pulseMs <= 999) text += ":p" + std::to_string(pulseMs / 10);
  auto encoder = EncoderStreamPolicy::parse(text);
  if (!encoder) return std::unexpected(DictationSetupRecordedError{"policy " + text});
  std::vector<ASRLanguage> limit;
  if (!language) limit = spoken.empty() ? recordedLimit : std::vector<ASRLanguage>(spoken.begin(), spoken.end());
  DictationSetup setup{.encoderPolicy = *encoder, .decodePolicy = RewindDecodePolicy::rewindDefault(),
                       .language = language, .limit = std::move(limit), .primer = livePrimer};
  setup.liveSpeed = record.liveSpeed.value_or(1.0f);
  return setup;
}

}  // namespace tamsel::engine
