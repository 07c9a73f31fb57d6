#pragma once
// GoldenCheckError: a failure of the golden-vector checks as a tool matches it, by domain and code:
// "RewindGoldenReplay", "RewindDecoderTrace" and "RewindMLPTrace" with their codes, or the array layer's
// or file system's own failure (domains "mx" and "filesystem", code 0), its text unchanged.
#include <string>

#include "engine/decoder/rewind_decoder_trace.h"

namespace tamsel::engine {

struct GoldenCheckError {
  std::string domain;
  int code = 0;
  std::string message;
  const std::string& description() const { return message; }

  static GoldenCheckError of(const RewindDecoderTraceError& e) {
    return {e.code == 0 ? "mx" : std::string(RewindDecoderTraceError::domain), e.code, e.message};
  }
};

}  // namespace tamsel::engine
