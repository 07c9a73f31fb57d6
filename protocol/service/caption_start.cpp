#include "protocol/service/caption_start.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tamsel::protocol {
namespace {

std::optional<double> finiteNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

bool CaptionStart::isValid() const {
  return from <= to && to <= count && count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

CaptionStreamingSettings CaptionStreamingSettings::read(const std::map<std::string, std::string>& settings) {
  CaptionStreamingSettings out;
  auto number = [&](std::string_view key) -> std::optional<double> {
    auto found = settings.find(std::string("player.streaming.").append(key));
    if (found == settings.end()) return std::nullopt;
    return finiteNumber(found->second);
  };
  auto seconds = [&](std::string_view key, std::optional<double>& into) { into = number(key); };
  auto flag = [&](std::string_view key, std::optional<bool>& into) {
    if (auto value = number(key)) into = *value != 0;
  };
  auto integer = [&](std::string_view key, std::optional<std::int64_t>& into) {
    auto value = number(key);
    if (!value) return;
    const double truncated = std::trunc(*value);
    if (truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0) {
      into = static_cast<std::int64_t>(truncated);
    }
  };
  seconds("pulseSeconds", out.pulseSeconds);
  seconds("rightSeconds", out.rightSeconds);
  seconds("audioSeconds", out.audioSeconds);
  integer("textSlots", out.textSlots);
  integer("maxTokensPerPulse", out.maxTokensPerPulse);
  seconds("warmupSeconds", out.warmupSeconds);
  flag("brannet", out.brannet);
  integer("draftLookahead", out.draftLookahead);
  flag("stopAtLine", out.stopAtLine);
  flag("stopTranslationAtLine", out.stopTranslationAtLine);
  flag("translationAtSentenceEnds", out.translationAtSentenceEnds);
  flag("brannetCadence", out.brannetCadence);
  integer("sourceWords", out.sourceWords);
  integer("translationWords", out.translationWords);
  flag("holdFirstEstimate", out.holdFirstEstimate);
  integer("laneBatchRows", out.laneBatchRows);
  return out;
}

}  // namespace tamsel::protocol
