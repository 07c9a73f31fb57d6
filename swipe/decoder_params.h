#pragma once
// The swipe decoder's tuning: DecoderParams (held by every decoder, replaceable between decodes), its
// defaults and JSON form. Distances are in key pitches; a sigma σ enters a score as −d²/(2σ²), and
// the optional terms (sigmaLength, sigmaEnds, sigmaLift) are off at 0 or less.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/os/json.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/fields.h"

namespace tamsel::swipe {

struct DecoderParams {
  std::int64_t n = 48;            // points the trace and every template are resampled to (2 … 1024)
  float startRadius = 1.5f;       // start-key gate
  float endRadius = 2.5f;         // end-key gate of a finished gesture
  float partialEndRadius = 2.0f;  // end-key gate while the finger is down
  float minLengthRatio = 0.5f;    // window: L × min − slack …
  float maxLengthRatio = 1.7f;    // … to slack + L × max
  float lengthSlack = 1.0f;
  float sigmaLength = 0.0f;     // > 0: wide hard window plus a length penalty
  float sigmaShape = 0.03f;     // final shape sigma (> 0)
  float sigmaLocation = 0.15f;  // final location sigma (> 0)
  float lmWeight = 1.5f;
  float minShapeScale = 3.0f;  // least normalising scale of a shape
  float sigmaEnds = 0.5f;      // start penalty; ≤ 0 switches off start and lift penalties
  float sigmaLift = 0.5f;      // lift penalty; ≤ 0 falls back to sigmaEnds' coefficient
  float adjLmWeight = 1.3f;    // adjacent-key swap (re-ranking); ≤ 0 off
  float adjShapeGap = 1.0f;
  bool elastic = true;  // second pass with elastic matching over `rescore` candidates
  bool elasticShape = true;
  std::int64_t band = 8;  // half-width of the elastic band (≥ 0)
  std::int64_t rescore = 200;
  float prefilterSigmaShape = 0.05f;  // first-pass sigmas when elastic (> 0)
  float prefilterSigmaLocation = 0.3f;

  bool operator==(const DecoderParams&) const = default;

  // Why these values would make a decode divide by zero or index out of range (n below 2, a negative
  // band, an always-used sigma of 0 or less) or run unbounded (n above 1024), or none.
  std::optional<std::string> unusable() const;

  // Every member required, read in declaration order; the first missing or mistyped one fails, and so
  // do values that unusable() refuses. Other members are ignored.
  static std::expected<DecoderParams, protocol::DecodeError> decode(std::string_view json);
  // All 22 members (compact, keys sorted); a non-finite value set in code cannot be written.
  std::expected<std::string, platform::JSONWriteError> encode() const;

  static constexpr auto fields() {
    using P = DecoderParams;
    using protocol::field;
    return std::make_tuple(field("n", &P::n), field("startRadius", &P::startRadius), field("endRadius", &P::endRadius),
                           field("partialEndRadius", &P::partialEndRadius), field("minLengthRatio", &P::minLengthRatio),
                           field("maxLengthRatio", &P::maxLengthRatio), field("lengthSlack", &P::lengthSlack),
                           field("sigmaLength", &P::sigmaLength), field("sigmaShape", &P::sigmaShape),
                           field("sigmaLocation", &P::sigmaLocation), field("lmWeight", &P::lmWeight),
                           field("minShapeScale", &P::minShapeScale), field("sigmaEnds", &P::sigmaEnds),
                           field("sigmaLift", &P::sigmaLift), field("adjLmWeight", &P::adjLmWeight),
                           field("adjShapeGap", &P::adjShapeGap), field("elastic", &P::elastic),
                           field("elasticShape", &P::elasticShape), field("band", &P::band),
                           field("rescore", &P::rescore), field("prefilterSigmaShape", &P::prefilterSigmaShape),
                           field("prefilterSigmaLocation", &P::prefilterSigmaLocation));
  }
};

}  // namespace tamsel::swipe
