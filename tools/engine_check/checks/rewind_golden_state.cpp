#include "tools/engine_check/checks/rewind_golden_state.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"

namespace tamsel::engine {

RewindGoldenState::RewindGoldenState(const StreamingSession& session, const TranscriptSnapshot& snapshot)
    : transcript(snapshot.transcript),
      finalizedTranscript(snapshot.finalizedTranscript),
      tokens(session.pulseLoop().committedTokens()),
      textFirstLive(session.lane0().textFirstLive()),
      audioWriteIndex(session.lane0().cache->audioWriteIndex()),
      textCount(session.lane0().cache->textCount),
      melEncoded(session.commitMode ? session.melEncoded() : session.melPulsed()),
      speechConfirmed(snapshot.vad.speechConfirmed),
      vadState(snapshot.vad.state),
      leadingTrimSamples(snapshot.vad.leadingTrimSamples),
      skippedSamples(snapshot.vad.skippedSamples),
      wakeups(snapshot.vad.wakeups) {}

std::string RewindGoldenState::json() const {
  const nlohmann::json value{{"transcript", transcript},
                             {"finalizedTranscript", finalizedTranscript},
                             {"tokens", tokens},
                             {"textFirstLive", textFirstLive},
                             {"audioWriteIndex", audioWriteIndex},
                             {"textCount", textCount},
                             {"melEncoded", melEncoded},
                             {"speechConfirmed", speechConfirmed},
                             {"vadState", vadState},
                             {"leadingTrimSamples", leadingTrimSamples},
                             {"skippedSamples", skippedSamples},
                             {"wakeups", wakeups}};
  return platform::plainJSON(value).value();  // only texts that came in as valid UTF-8
}

std::expected<RewindGoldenState, std::string> RewindGoldenState::decode(std::string_view text) {
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected("not a JSON object");
  std::string missing;
  auto field = [&](const char* key) -> const nlohmann::json* {
    const auto found = value.find(key);
    if (found == value.end()) {
      if (missing.empty()) missing = std::string("missing key ") + key;
      return nullptr;
    }
    return &*found;
  };
  auto wrong = [](const char* key) { return std::unexpected(std::string("wrong type for ") + key); };
  RewindGoldenState state;
  for (auto [key, out] : {std::pair{"transcript", &state.transcript}, std::pair{"finalizedTranscript",
                                                                               &state.finalizedTranscript},
                          std::pair{"vadState", &state.vadState}}) {
    const auto* v = field(key);
    if (!v) return std::unexpected(missing);
    if (!v->is_string()) return wrong(key);
    *out = v->get<std::string>();
  }
  for (auto [key, out] : {std::pair{"textFirstLive", &state.textFirstLive},
                          std::pair{"audioWriteIndex", &state.audioWriteIndex}, std::pair{"textCount", &state.textCount},
                          std::pair{"melEncoded", &state.melEncoded},
                          std::pair{"leadingTrimSamples", &state.leadingTrimSamples},
                          std::pair{"skippedSamples", &state.skippedSamples}, std::pair{"wakeups", &state.wakeups}}) {
    const auto* v = field(key);
    if (!v) return std::unexpected(missing);
    if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX)))
      return wrong(key);
    *out = v->get<int64_t>();
  }
  const auto* confirmed = field("speechConfirmed");
  if (!confirmed) return std::unexpected(missing);
  if (!confirmed->is_boolean()) return wrong("speechConfirmed");
  state.speechConfirmed = confirmed->get<bool>();
  const auto* tokens = field("tokens");
  if (!tokens) return std::unexpected(missing);
  if (!tokens->is_array()) return wrong("tokens");
  for (const auto& t : *tokens) {
    if (!t.is_number_integer()) return wrong("tokens");
    const int64_t id = t.is_number_unsigned() && t.get<uint64_t>() > uint64_t(INT64_MAX) ? INT64_MAX : t.get<int64_t>();
    if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) return wrong("tokens");
    state.tokens.push_back(int32_t(id));
  }
  return state;
}

std::expected<RewindGoldenState, InferenceError> goldenState(const InferenceService& service,
                                                             const platform::Uuid& session) {
  auto snapshot = service.snapshot(session, 0);
  if (!snapshot) return std::unexpected(snapshot.error());
  return RewindGoldenState(*service.streamingSession(session), *snapshot);
}

}  // namespace tamsel::engine
