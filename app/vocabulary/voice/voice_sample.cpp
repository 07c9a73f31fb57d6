// The voice sample: its record, cleaning, storing, identity and the launch migration.
#include "app/vocabulary/voice/voice_sample.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/vad/voice_activity_tracker.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/crypto.h"
#include "platform/os/json.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::int64_t frame = 256;
constexpr std::int64_t margin = 1280;  // 80 ms

std::expected<void, VoiceStoreError> saveRecord(const VoiceSample& sample, const fs::path& root) {
  auto text = platform::prettyJSON(toJSON(sample));
  if (!text) return std::unexpected(VoiceStoreError{text.error().description()});
  if (auto written = platform::writePrivateFile(root / "voice-sample.json", *text); !written)
    return std::unexpected(VoiceStoreError{written.error().description()});
  return {};
}

}  // namespace

VoicePrompt VoicePrompt::legacy() {
  return {.version = 1, .sentences = {"Put it on my calendar for next week, and send me the file when you can."}};
}

std::string VoicePrompt::transcript() const {
  std::string joined;
  for (const auto& sentence : sentences) joined += (joined.empty() ? "" : " ") + sentence;
  return joined;
}

json toJSON(const VoiceSample& sample) {
  return {{"transcript", sample.transcript},
          {"promptVersion", sample.promptVersion},
          {"recordedAt", engine::vocabulary::formatDate(sample.recordedAt)}};
}

std::optional<VoiceSample> readVoiceSample(const fs::path& root) {
  auto text = platform::readPrivateFileText(root / "voice-sample.json", platform::file_limits::small);
  if (!text) return std::nullopt;
  auto parsed = platform::parseJSON(*text);
  return parsed ? voiceSampleFromJSON(*parsed) : std::nullopt;
}

std::optional<VoiceSample> voiceSampleFromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto transcript = object.find("transcript");
  const auto version = object.find("promptVersion");
  const auto at = object.find("recordedAt");
  if (transcript == object.end() || !transcript->is_string() || version == object.end() ||
      !version->is_number_integer() || at == object.end() || !at->is_string())
    return std::nullopt;
  const auto date = engine::vocabulary::parseDate(at->get<std::string>());
  if (!date) return std::nullopt;
  return VoiceSample{transcript->get<std::string>(), version->get<std::int64_t>(), *date};
}

std::vector<float> VocabularyVoice::clean(std::span<const float> samples) {
  const auto n = static_cast<std::int64_t>(samples.size());
  std::int64_t lower = 0, upper = n;
  if (auto tracker = engine::VoiceActivityTracker::make()) {
    tracker->feed(samples);
    const auto& scores = tracker->scores();
    const auto first = std::ranges::find_if(scores, [](float s) { return s >= 0.8f; });
    if (first != scores.end()) {
      const auto last = std::find_if(scores.rbegin(), scores.rend(), [](float s) { return s >= 0.8f; });
      lower = frame * (first - scores.begin());
      upper = std::min(n, frame * (scores.rend() - last));
    }
  }
  if (upper - lower >= 3 * frame) {
    std::vector<double> rms;
    for (std::int64_t at = lower; at + frame <= upper; at += frame) {
      double squares = 0;
      for (std::int64_t i = at; i < at + frame; ++i) squares += double(samples[i]) * samples[i];
      rms.push_back(std::sqrt(squares / frame));
    }
    const double threshold = *std::ranges::max_element(rms) * 0.031622775;
    const auto above = [threshold](double level) { return level > threshold; };
    const auto first = std::ranges::find_if(rms, above);
    const auto last = std::find_if(rms.rbegin(), rms.rend(), above);
    const std::int64_t start = lower;
    if (first == rms.end()) {
      upper = lower;  // nothing above the threshold: nothing to keep
    } else {
      lower = start + frame * (first - rms.begin());
      upper = start + frame * (rms.rend() - last);
    }
  }
  if (lower >= upper) return {samples.begin(), samples.end()};
  return rendered(samples, std::max<std::int64_t>(0, lower - margin), std::min(n, upper + margin));
}

std::expected<VoiceSample, VoiceStoreError> VocabularyVoice::recordVoiceSample(std::span<const float> samples,
                                                                               const VoicePrompt& prompt, Date now) const {
  if (auto made = platform::makePrivateFolder(root()); !made) {
    return std::unexpected(VoiceStoreError{"cannot make " + root().string() + ": " + made.error().code.message()});
  }
  if (auto written = writeWAV(clean(samples), root() / "voice-sample.wav"); !written) return std::unexpected(written.error());
  const VoiceSample sample{prompt.transcript(), prompt.version, now};
  if (auto saved = saveRecord(sample, root()); !saved) return std::unexpected(saved.error());
  if (environment_.log) {
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s", static_cast<double>(samples.size()) / 16000.0);
    environment_.log("VOCAB-VOICE: voice sample saved, prompt v" + std::to_string(prompt.version) + ", " + length);
  }
  return sample;
}

std::optional<std::string> VocabularyVoice::voiceSampleHash(const VoiceSample& sample) const {
  auto bytes = platform::readPrivateFileBytes(root() / "voice-sample.wav", platform::file_limits::recording);
  if (!bytes) return std::nullopt;
  bytes->insert(bytes->end(), sample.transcript.begin(), sample.transcript.end());
  const auto digest = platform::sha256(*bytes);
  return platform::hexText(std::span(digest).first(8));
}

void VocabularyVoice::migrateVoiceSample(Date now) const {
  const fs::path audio = root() / "voice-sample.wav";
  std::error_code error;
  if (!fs::exists(audio, error) || fs::exists(root() / "voice-sample.json", error)) return;
  struct stat info {};
  const Date recordedAt = ::stat(audio.c_str(), &info) == 0 ? Date{} + std::chrono::seconds(info.st_mtim.tv_sec) : now;
  const VoicePrompt prompt = VoicePrompt::legacy();
  const auto saved = saveRecord({prompt.transcript(), prompt.version, recordedAt}, root());
  if (!environment_.log) return;
  environment_.log(saved ? "VOCAB-VOICE: migrated the voice sample to a record (legacy prompt v1)"
                         : "VOCAB-VOICE: cannot migrate the voice sample: " + saved.error().description());
}

}  // namespace tamsel::app::vocabulary
