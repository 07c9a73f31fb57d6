#pragma once
// RecordedDictation: a recording folder read back for a replay: its journal records, the session
// record, the audio and the voiced history, and how to cut the audio into the appends of the live
// dictation. Missing or unreadable files give nothing; only a WAVE file at another rate is an error.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver/dictation_record.h"
#include "engine/driver/vocabulary_history.h"

namespace tamsel::engine {

// A readable WAVE file that is not at 16000 Hz.
struct RecordedSampleRateError {
  std::string name{};
  int64_t rate = 0;
  std::string description() const { return name + " is " + std::to_string(rate) + " Hz"; }
};

struct RecordedDictation {
  enum class Chunking { appends, pulses, fixed };
  static std::string_view rawValue(Chunking chunking);
  static std::optional<Chunking> chunkingNamed(std::string_view text);

  std::filesystem::path directory{};
  std::vector<DictationRecord> records{};  // every line that decodes, in file order
  std::optional<DictationRecord> session{};

  // Reads the journal; never fails.
  static RecordedDictation read(const std::filesystem::path& directory);

  std::expected<std::optional<std::vector<float>>, RecordedSampleRateError> audio() const;
  // The file the session record names; a name that is not a plain file name gives nothing.
  std::expected<std::optional<std::vector<float>>, RecordedSampleRateError> historyAudio() const;
  std::expected<std::optional<VocabularyHistory>, RecordedSampleRateError> history() const;

  struct Appends {
    std::vector<int64_t> sizes{};
    Chunking from = Chunking::fixed;
  };
  // Append sizes for `total` samples: the recorded appends, else the pulse records' boundaries, else
  // pieces of 0.1 s.
  Appends appends(int64_t total) const;
};

}  // namespace tamsel::engine
