#include "app/vocabulary/voice/word_voice.h"

#include <chrono>

#include <nlohmann/json.hpp>

namespace tamsel::app::vocabulary {
namespace {

using nlohmann::json;

template <typename T>
std::optional<T> field(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!found->is_string()) return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!found->is_boolean()) return std::nullopt;
  } else {
    if (!found->is_number_integer()) return std::nullopt;
  }
  return found->get<T>();
}

// An optional key: absent is fine, present with the wrong type is not.
template <typename T>
bool optionalField(const json& object, const char* key, std::optional<T>& out) {
  if (!object.contains(key)) return true;
  out = field<T>(object, key);
  return out.has_value();
}

}  // namespace

bool WordTake::outdatedClone() const {
  return source == Source::clone && synthesis.value_or(0) < firstWordSynthesis;
}

std::string WordTake::fileName(std::string_view id) { return "take-" + std::string(id) + ".wav"; }

std::string WordTake::idAt(Date now) {
  auto ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()));
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[ms % 36]);
    ms /= 36;
  } while (ms > 0);
  return digits;
}

WordVoiceState stateOf(const std::optional<WordVoice>& voice) {
  if (!voice || !voice->current) return WordVoiceState::none;
  const WordTake& take = *voice->current;
  if (take.source == WordTake::Source::recorded) return WordVoiceState::recorded;
  if (take.outdatedClone()) return WordVoiceState::needsReview;
  return voice->reviewed ? WordVoiceState::clone : WordVoiceState::generated;
}

std::string_view rawValue(WordTake::Source source) { return source == WordTake::Source::clone ? "clone" : "recorded"; }

json toJSON(const WordTake& take) {
  json out = {{"id", take.id},       {"source", rawValue(take.source)}, {"file", take.file},
              {"start", take.start}, {"end", take.end},                 {"made", engine::vocabulary::formatDate(take.made)}};
  if (take.heard) out["heard"] = *take.heard;
  if (take.issues) out["issues"] = *take.issues;
  if (take.sampleHash) out["sampleHash"] = *take.sampleHash;
  if (take.synthesis) out["synthesis"] = *take.synthesis;
  return out;
}

json toJSON(const WordVoice& voice) {
  json out = {{"schema", voice.schema}, {"spelling", voice.spelling}, {"reviewed", voice.reviewed}};
  if (voice.current) out["current"] = toJSON(*voice.current);
  if (voice.last) out["last"] = toJSON(*voice.last);
  if (voice.flag) out["flag"] = *voice.flag;
  return out;
}

std::optional<WordTake> takeFromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto id = field<std::string>(object, "id");
  auto source = field<std::string>(object, "source");
  auto file = field<std::string>(object, "file");
  auto start = field<std::int64_t>(object, "start");
  auto end = field<std::int64_t>(object, "end");
  auto madeText = field<std::string>(object, "made");
  auto made = madeText ? engine::vocabulary::parseDate(*madeText) : std::nullopt;
  if (!id || !source || (*source != "recorded" && *source != "clone") || !file || !start || !end || !made)
    return std::nullopt;
  WordTake take{.id = *id,
                .source = *source == "clone" ? WordTake::Source::clone : WordTake::Source::recorded,
                .file = *file,
                .start = *start,
                .end = *end,
                .made = *made};
  if (!optionalField(object, "heard", take.heard) || !optionalField(object, "sampleHash", take.sampleHash) ||
      !optionalField(object, "synthesis", take.synthesis))
    return std::nullopt;
  if (const auto issues = object.find("issues"); issues != object.end()) {
    if (!issues->is_array()) return std::nullopt;
    take.issues.emplace();
    for (const auto& issue : *issues) {
      if (!issue.is_string()) return std::nullopt;
      take.issues->push_back(issue.get<std::string>());
    }
  }
  return take;
}

std::optional<WordVoice> voiceFromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto schema = field<std::int64_t>(object, "schema");
  auto spelling = field<std::string>(object, "spelling");
  auto reviewed = field<bool>(object, "reviewed");
  if (!schema || !spelling || !reviewed) return std::nullopt;
  WordVoice voice{.schema = *schema, .spelling = *spelling, .reviewed = *reviewed};
  for (auto [key, slot] : {std::pair{"current", &voice.current}, std::pair{"last", &voice.last}}) {
    if (!object.contains(key)) continue;
    *slot = takeFromJSON(object.at(key));
    if (!*slot) return std::nullopt;
  }
  if (!optionalField(object, "flag", voice.flag)) return std::nullopt;
  return voice;
}

std::optional<LegacyMeta> legacyFromJSON(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto spelling = field<std::string>(object, "spelling");
  auto state = field<std::string>(object, "state");
  if (!spelling || !state) return std::nullopt;
  LegacyMeta meta{.spelling = *spelling, .state = *state};
  if (!optionalField(object, "sampleHash", meta.sampleHash) || !optionalField(object, "synthesis", meta.synthesis) ||
      !optionalField(object, "heard", meta.heard))
    return std::nullopt;
  return meta;
}

}  // namespace tamsel::app::vocabulary
