#include "engine/encoder_stream/encoder_stream_policy.h"

#include <vector>

#include "engine/encoder_stream/decimal_field.h"
#include "platform/base/check.h"

namespace tamsel::engine {

namespace {

using Policy = EncoderStreamPolicy;

// Fields split on ":" with the empty ones dropped, as the text form reads them.
std::vector<std::string_view> nonEmptyFields(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) colon = text.size();
    if (colon > start) fields.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  return fields;
}

// band.left + rightChunks + 1 == windowChunks, decided without overflow.
bool bandMatchesWindow(const EncoderBand& band, int64_t rightChunks, int64_t windowChunks) {
  int64_t sum = 0;
  if (__builtin_add_overflow(band.left, rightChunks, &sum)) return false;
  if (__builtin_add_overflow(sum, int64_t{1}, &sum)) return false;
  return sum == windowChunks;
}

}  // namespace

EncoderStreamPolicy::EncoderStreamPolicy(Execution execution, int64_t windowChunks, int64_t rightChunks,
                                         Handoff handoff, std::optional<EncoderBand> band,
                                         std::optional<int64_t> pulseFrames)
    : execution(execution),
      windowChunks(windowChunks),
      rightChunks(rightChunks),
      handoff(handoff),
      band(band),
      pulseFrames(pulseFrames) {
  TAMSEL_CHECK(windowChunks >= 1, "EncoderStreamPolicy: windowChunks must be >= 1");
  TAMSEL_CHECK(rightChunks >= 0 && rightChunks < windowChunks,
               "EncoderStreamPolicy: rightChunks must lie in [0, windowChunks)");
  TAMSEL_CHECK(execution != Execution::ring || !band || bandMatchesWindow(*band, rightChunks, windowChunks),
               "EncoderStreamPolicy: a ring with a band needs windowChunks = band.left + rightChunks + 1");
  TAMSEL_CHECK(!pulseFrames || (*pulseFrames >= 1 && handoff != Handoff::delayed),
               "EncoderStreamPolicy: a pulse must be >= 1 and needs a replacing handoff");
  if (!pulseFrames && rightChunks == 0) this->handoff = Handoff::delayed;
}

std::optional<EncoderStreamPolicy> EncoderStreamPolicy::parse(std::string_view text) {
  std::vector<std::string_view> fields = nonEmptyFields(text);

  std::optional<int64_t> pulse;
  if (!fields.empty() && fields.back().front() == 'p') {
    pulse = parseDecimalField(fields.back().substr(1));
    if (!pulse || *pulse < 1) return std::nullopt;
    fields.pop_back();
  }
  std::optional<EncoderBand> band;
  if (!fields.empty() && fields.back().front() == 'b') {
    band = EncoderBand::parse(fields.back().substr(1));
    if (!band) return std::nullopt;
    fields.pop_back();
  }
  if (fields.size() != 3 && fields.size() != 4) return std::nullopt;

  const auto execution = parseExecution(fields[0]);
  const auto window = parseDecimalField(fields[1]);
  const auto right = parseDecimalField(fields[2]);
  if (!execution || !window || !right || *window < 1 || *right < 0 || *right >= *window) return std::nullopt;
  Handoff handoff = Handoff::delayed;
  if (fields.size() == 4) {
    const auto written = parseHandoff(fields[3]);
    if (!written) return std::nullopt;
    handoff = *written;
  }
  if (*execution == Execution::ring && band && !bandMatchesWindow(*band, *right, *window)) return std::nullopt;
  if (pulse && handoff == Handoff::delayed) return std::nullopt;
  // Every invariant was checked above, so the validating initialiser cannot stop here.
  return EncoderStreamPolicy(*execution, *window, *right, handoff, band, pulse);
}

std::string EncoderStreamPolicy::description() const {
  std::string text = std::string(name(execution)) + ":" + std::to_string(windowChunks) + ":" +
                     std::to_string(rightChunks) + ":" + std::string(name(handoff));
  if (band) text += ":b" + std::to_string(band->left) + "+" + std::to_string(band->right);
  if (pulseFrames) text += ":p" + std::to_string(*pulseFrames);
  return text;
}

int64_t EncoderStreamPolicy::frozenChunks() const {
  if (band) return band->left;
  return windowChunks - rightChunks - 1;
}

bool EncoderStreamPolicy::fits(int64_t maxSpanChunks) const {
  int64_t span = windowChunks;
  if (band) {
    if (__builtin_add_overflow(band->left, band->right, &span)) return false;
    if (__builtin_add_overflow(span, int64_t{1}, &span)) return false;
  }
  return span <= maxSpanChunks;
}

const EncoderStreamPolicy& EncoderStreamPolicy::rewindDefault() {
  static const EncoderStreamPolicy policy = *parse("ring:4:1:lazy:b2+1");
  return policy;
}

const EncoderStreamPolicy& EncoderStreamPolicy::rewindBaseline() {
  static const EncoderStreamPolicy policy(Execution::recompute, 4, 0, Handoff::delayed, std::nullopt, std::nullopt);
  return policy;
}

std::string_view EncoderStreamPolicy::name(Execution execution) {
  return execution == Execution::ring ? "ring" : "recompute";
}

std::optional<EncoderStreamPolicy::Execution> EncoderStreamPolicy::parseExecution(std::string_view text) {
  if (text == "recompute") return Execution::recompute;
  if (text == "ring") return Execution::ring;
  return std::nullopt;
}

std::string_view EncoderStreamPolicy::name(Handoff handoff) {
  switch (handoff) {
    case Handoff::delayed: return "delayed";
    case Handoff::replace: return "replace";
    case Handoff::lazy: return "lazy";
  }
  return "delayed";
}

std::optional<EncoderStreamPolicy::Handoff> EncoderStreamPolicy::parseHandoff(std::string_view text) {
  if (text == "delayed") return Handoff::delayed;
  if (text == "replace") return Handoff::replace;
  if (text == "lazy") return Handoff::lazy;
  return std::nullopt;
}

bool EncoderStreamPolicy::replaces(Handoff handoff) { return handoff != Handoff::delayed; }

}  // namespace tamsel::engine
