// The decode policy's text grammar, its written form and its application to a pulse loop.
#include "engine/streaming/rewind_decode_policy.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "engine/streaming/pulse_loop.h"
#include "platform/base/decimal_text.h"

namespace tamsel::engine {
namespace {

std::string_view trimmed(std::string_view piece) {
  while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) piece.remove_prefix(1);
  while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t')) piece.remove_suffix(1);
  return piece;
}

// The pieces between `separator`, empty ones dropped.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Shortest form that reads back as the same value, always with a point or an exponent.
std::string written(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc{} ? end : buffer);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Applies one "key" or "key=value" piece; false when the piece is outside the grammar.
bool applyPiece(RewindDecodePolicy& policy, std::string_view piece) {
  const size_t equals = piece.find('=');
  std::string_view key = piece.substr(0, equals);
  std::optional<std::string_view> value;
  if (equals != std::string_view::npos && equals + 1 < piece.size()) value = piece.substr(equals + 1);
  if (key.empty() && value) {  // "=64": the key "64" without a value
    key = *value;
    value.reset();
  }
  if (key == "baseline") return !value;
  if (key == "stamps") {
    if (value) return false;
    policy.preserveStamps = true;
    return true;
  }
  if (!value) return false;
  if (key == "redecode") {
    const auto parts = pieces(*value, ':');
    if (parts.empty() || parts.size() > 2) return false;
    std::vector<int64_t> numbers;
    for (const auto part : parts) {
      const auto n = platform::parseWholeNumber(part);
      if (!n || *n < 1) return false;
      numbers.push_back(*n);
    }
    policy.stallRedecodeAfter = numbers[0];
    if (numbers.size() == 2) policy.stallRedecodeDepth = numbers[1];
    return true;
  }
  if (key == "repetition") {
    const auto repetition = repetitionNamed(*value);
    if (!repetition) return false;
    policy.repetition = *repetition;
    return true;
  }
  if (key == "lookback" || key == "text" || key == "context") {
    const auto n = platform::parseWholeNumber(*value);
    const int64_t least = key == "text" ? 9 : 0;
    if (!n || *n < least) return false;
    if (key == "lookback") policy.audioLookback = *n;
    if (key == "text") policy.textSlots = *n;
    if (key == "context") policy.frozenContext = *n;
    return true;
  }
  if (key == "rewind" || key == "runaway" || key == "freeze") {
    const auto x = platform::parseFiniteDecimal(*value);
    if (!x || !(*x > 0)) return false;
    (key == "rewind" ? policy.rewindSeconds : key == "runaway" ? policy.runawayTokensPerSecond : policy.freezeSeconds) = *x;
    return true;
  }
  return false;
}

}  // namespace

std::string_view name(RewindDecodePolicy::Repetition repetition) {
  switch (repetition) {
    case RewindDecodePolicy::Repetition::strict: return "strict";
    case RewindDecodePolicy::Repetition::relaxed: return "relaxed";
    case RewindDecodePolicy::Repetition::off: return "off";
  }
  return {};
}

std::optional<RewindDecodePolicy::Repetition> repetitionNamed(std::string_view text) {
  for (const auto r : {RewindDecodePolicy::Repetition::strict, RewindDecodePolicy::Repetition::relaxed,
                       RewindDecodePolicy::Repetition::off})
    if (text == name(r)) return r;
  return std::nullopt;
}

std::optional<RewindDecodePolicy> RewindDecodePolicy::parse(std::string_view text) {
  RewindDecodePolicy policy;
  for (const auto raw : pieces(text, ',')) {
    const std::string_view piece = trimmed(raw);
    if (piece.empty()) continue;  // blank between commas: nothing, like an empty piece
    if (!applyPiece(policy, piece)) return std::nullopt;
  }
  return policy;
}

std::string RewindDecodePolicy::description() const {
  std::vector<std::string> parts;
  if (preserveStamps) parts.emplace_back("stamps");
  if (stallRedecodeAfter > 0)
    parts.push_back("redecode=" + std::to_string(stallRedecodeAfter) + ":" + std::to_string(stallRedecodeDepth));
  if (repetition != Repetition::off) parts.push_back("repetition=" + std::string(name(repetition)));
  if (audioLookback) parts.push_back("lookback=" + std::to_string(*audioLookback));
  if (textSlots != 45) parts.push_back("text=" + std::to_string(textSlots));
  if (rewindSeconds) parts.push_back("rewind=" + written(*rewindSeconds));
  if (runawayTokensPerSecond) parts.push_back("runaway=" + written(*runawayTokensPerSecond));
  if (freezeSeconds) parts.push_back("freeze=" + written(*freezeSeconds));
  if (frozenContext > 0) parts.push_back("context=" + std::to_string(frozenContext));
  if (parts.empty()) return "baseline";
  std::string text = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) text += "," + parts[i];
  return text;
}

void RewindDecodePolicy::apply(PulseLoop& loop) const {
  loop.preserveStamps = preserveStamps;
  loop.stallRedecodeAfter = stallRedecodeAfter;
  loop.stallRedecodeDepth = stallRedecodeDepth;
  loop.repetitionGuard = repetition != Repetition::off;
  loop.relaxedRepetitionGuard = repetition == Repetition::relaxed;
  loop.audioReplayLookback = audioLookback;
  loop.rewindSeconds = rewindSeconds;
  loop.runawayTokensPerSecond = runawayTokensPerSecond;
  loop.freezeSeconds = freezeSeconds;
  loop.frozenContext = frozenContext;
}

}  // namespace tamsel::engine
