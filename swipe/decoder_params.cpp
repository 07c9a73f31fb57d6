#include "swipe/decoder_params.h"

#include "protocol/wire/json_coding.h"

namespace tamsel::swipe {

std::optional<std::string> DecoderParams::unusable() const {
  if (n < 2) return "n must be at least 2";
  // The elastic pass costs n × (2 band + 1) per candidate: a count past this is a mistake, not a tuning.
  if (n > 1024) return "n must be at most 1024";
  if (band < 0) return "band must be 0 or more";
  const auto positive = [](float sigma) { return sigma > 0; };  // NaN fails too
  if (!positive(sigmaShape)) return "sigmaShape must be greater than 0";
  if (!positive(sigmaLocation)) return "sigmaLocation must be greater than 0";
  if (!positive(prefilterSigmaShape)) return "prefilterSigmaShape must be greater than 0";
  if (!positive(prefilterSigmaLocation)) return "prefilterSigmaLocation must be greater than 0";
  return std::nullopt;
}

std::expected<DecoderParams, protocol::DecodeError> DecoderParams::decode(std::string_view json) {
  auto params = protocol::decodeText<DecoderParams>(json);
  if (!params) return params;
  if (auto why = params->unusable()) {
    return std::unexpected(protocol::DecodeError{protocol::DecodeError::Kind::dataCorrupted, "", *why});
  }
  return params;
}

std::expected<std::string, platform::JSONWriteError> DecoderParams::encode() const {
  return platform::plainJSON(protocol::encode(*this));
}

}  // namespace tamsel::swipe
