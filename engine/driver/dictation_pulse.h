#pragma once
// The two records the driver hands to a dictation's recording: DictationPulse, the recognition as it
// stood at one pulse, and DictationPolicies, the dictation's settings in text form (the journal's
// session record, which holds the same DictationSettings). Plain values; the driver fills them, the
// recording writes them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsel::engine {

struct DictationPulse {
  bool final = false;          // only the pulse noted when the dictation finishes
  int64_t audioSamples = 0;    // 16 kHz samples fed so far, counted before any time stretch
  std::vector<int32_t> tokens{};  // lane 0's raw tokens, control tokens included
  std::string raw{};             // those tokens as the user would see them
  std::string transcript{};
  std::optional<std::string> detectedLanguage{};  // capitalised ("English"), detected or forced
  std::optional<std::string> languageSource{};    // "detected" or "forced"
  int64_t pulse = 0;                            // pulses run so far
  std::optional<double> pulseSeconds{};           // wall-clock seconds of the latest pulse
  std::optional<int64_t> rewind{};
  std::optional<std::string> stop{};
  bool operator==(const DictationPulse&) const = default;
};

// The settings that a dictation's recording and its journal's session line share, under the same names.
struct DictationSettings {
  std::optional<std::string> pack{};
  std::optional<std::vector<std::string>> languages{};
  std::optional<std::vector<std::string>> vocabulary{};
  std::optional<std::string> historyText{};
  std::optional<int64_t> historyPool{};
  std::optional<std::string> historyLayout{};
  std::optional<std::string> leftContext{};
  std::optional<std::string> leftContextGenerator{};
  std::optional<std::string> contextText{};
  std::optional<std::string> adapter{};
  std::optional<int64_t> prefillRowBudget{};
  std::optional<std::string> pauseRows{};
  std::optional<std::string> pauseRowsSHA256{};
  std::optional<int64_t> pauseRowsFloorMs{};
  std::optional<std::string> weights{};
  std::optional<bool> draftHead{};
  std::optional<std::string> kvDType{};
  std::optional<std::string> encoderDType{};
  std::optional<float> liveSpeed{};
  std::optional<int64_t> realPulseMs{};
  bool operator==(const DictationSettings&) const = default;
};

// The settings with the three that the journal writes another way: the policies as text (optional
// there) and the history audio (a file's name there).
struct DictationPolicies : DictationSettings {
  std::string encoderPolicy{};
  std::string decodePolicy{};
  std::optional<std::vector<float>> historyAudio{};  // 16 kHz; the recording stores it as a file
  bool operator==(const DictationPolicies&) const = default;
};

}  // namespace tamsel::engine
