#pragma once
// LaneText: the rendered text state of one decoder lane: the UTF-8 bytes of its token list (header as the
// model wrote it, reopened headers left out), each token's byte end, the finalised-text cache and who
// writes the language header.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/streaming/decoder_lane.h"

namespace tamsel::engine {

struct LaneText {
  LaneText(std::shared_ptr<DecoderLane> lane, bool writesHeader) : lane(std::move(lane)), writesHeader(writesHeader) {}

  // Back to the state of a new lane text (no bytes, no tokens, no primer tokens).
  void clear() {
    allBytes.clear();
    byteEnds.clear();
    finalizedByteBound = -1;
    finalizedText.clear();
    lastTokens.clear();
    primerTokens = 0;
  }

  std::shared_ptr<DecoderLane> lane;
  std::vector<uint8_t> allBytes;
  std::vector<int64_t> byteEnds;    // per token, allBytes' length after rendering it
  int64_t finalizedByteBound = -1;  // −1: no cached finalised text
  std::string finalizedText;
  std::vector<int32_t> lastTokens;  // the token list rendered last
  bool writesHeader = false;        // the model writes its language header itself
  int64_t primerTokens = 0;         // leading tokens of the speech primer
  bool prefixOpensHeader = false;   // the task prefix ends with the header word 11528
};

}  // namespace tamsel::engine
