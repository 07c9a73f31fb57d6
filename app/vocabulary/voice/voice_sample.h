#pragma once
// VoiceSample: the record of the user's voice sample ("voice-sample.json" beside "voice-sample.wav" in
// the voice root): what the recording says, the prompt's version and when it was recorded.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/vocabulary/vocabulary_date.h"

namespace tamsel::app::vocabulary {

struct VoicePrompt {
  std::int64_t version = 1;
  std::vector<std::string> sentences;
  // Version 1, read before the sample had a record.
  static VoicePrompt legacy();
  std::string transcript() const;  // the sentences joined with single spaces
};

struct VoiceSample {
  std::string transcript;
  std::int64_t promptVersion = 1;
  engine::vocabulary::Date recordedAt{};
  bool operator==(const VoiceSample&) const = default;
};

nlohmann::json toJSON(const VoiceSample& sample);
std::optional<VoiceSample> voiceSampleFromJSON(const nlohmann::json& json);
// The record "voice-sample.json" in the voice root; none when it cannot be read or decoded.
std::optional<VoiceSample> readVoiceSample(const std::filesystem::path& root);

}  // namespace tamsel::app::vocabulary
