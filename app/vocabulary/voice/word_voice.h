#pragma once
// The records of the voiced vocabulary: one take of a word (WordTake), the word's "word.json"
// (WordVoice) and the audio state shown for a word (WordVoiceState). JSON keys are the field names;
// absent optional fields are left out; dates are ISO 8601 in UTC with whole seconds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/vocabulary/vocabulary_date.h"

namespace tamsel::app::vocabulary {

using engine::vocabulary::Date;

struct WordTake {
  enum class Source { recorded, clone };
  static constexpr std::int64_t synthesisVersion = 6;  // clones made now
  static constexpr std::int64_t firstWordSynthesis = 5;  // older recipes spoke the sample's sentences

  std::string id{};
  Source source = Source::recorded;
  std::string file{};  // inside the word's folder
  std::int64_t start = 0;
  std::int64_t end = 0;  // exclusive; the selection is start up to max(start, end)
  std::optional<std::string> heard{};
  std::optional<std::vector<std::string>> issues{};
  Date made{};
  std::optional<std::string> sampleHash{};
  std::optional<std::int64_t> synthesis{};

  // A clone whose recipe spoke the voice sample rather than the word.
  bool outdatedClone() const;
  // "take-" + id + ".wav".
  static std::string fileName(std::string_view id);
  // Milliseconds since 1970 in lowercase base 36: the id of a take made at `now`.
  static std::string idAt(Date now);
  bool operator==(const WordTake&) const = default;
};

struct WordVoice {
  static constexpr std::int64_t currentSchema = 2;

  std::int64_t schema = currentSchema;
  std::string spelling{};
  std::optional<WordTake> current{};
  std::optional<WordTake> last{};  // kept until the vocabulary page next reloads
  bool reviewed = false;
  std::optional<std::string> flag{};
  bool operator==(const WordVoice&) const = default;
};

// The older per-word record: "recorded.wav" and "synthetic.wav" beside it, each covering its file.
struct LegacyMeta {
  std::string spelling;
  std::string state;  // only "reviewed" is used
  std::optional<std::string> sampleHash{};
  std::optional<std::int64_t> synthesis{};
  std::optional<std::string> heard{};
};

enum class WordVoiceState { none, recorded, needsReview, clone, generated };
WordVoiceState stateOf(const std::optional<WordVoice>& voice);

std::string_view rawValue(WordTake::Source source);
nlohmann::json toJSON(const WordTake& take);
nlohmann::json toJSON(const WordVoice& voice);
// None for anything that is not such a record (a missing key, a wrong type, a bad date).
std::optional<WordTake> takeFromJSON(const nlohmann::json& json);
std::optional<WordVoice> voiceFromJSON(const nlohmann::json& json);
std::optional<LegacyMeta> legacyFromJSON(const nlohmann::json& json);

}  // namespace tamsel::app::vocabulary
