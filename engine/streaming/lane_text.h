#pragma once
// LaneText: the rendered text state of one decoder lane: the UTF-8 bytes of its token list (header as the
// model wrote it, reopened headers left out), each token's byte end, the finalised-text cache and who
// writes the language header. sync() re-renders only the tokens after the part that did not change.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/streaming/asr_language.h"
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

  // Brings the bytes up to date with a token list (the lane's committed tokens; a token without bytes
  // renders as nothing); a header the model opens again is hidden, and a space goes in at a restart (the
  // lane's bare restarts and the ends of hidden headers) when the two sides need one.
  void sync(std::span<const int32_t> tokens, std::span<const int64_t> restartStarts, const TokenBytes& tokenBytes);
  void sync(const TokenBytes& tokenBytes) {
    sync(lane->committedTokens(), lane->pulseLoop.restartStarts(), tokenBytes);
  }

  std::shared_ptr<DecoderLane> lane;
  std::vector<uint8_t> allBytes;
  std::vector<int64_t> byteEnds;            // per token, allBytes' length after rendering it
  mutable int64_t finalizedByteBound = -1;  // −1: no cached finalised text
  mutable std::string finalizedText;
  std::vector<int32_t> lastTokens;  // the token list rendered last
  bool writesHeader = false;        // the model writes its language header itself
  int64_t primerTokens = 0;         // leading tokens of the speech primer
  bool prefixOpensHeader = false;   // the task prefix ends with the header word 11528
};

// The headers the model wrote after its first one, as closed token ranges in order.
std::vector<std::pair<int64_t, int64_t>> reopenedHeaders(std::span<const int32_t> tokens, bool prefixOpensHeader,
                                                         const TokenBytes& tokenBytes);
// Whether text resumed after a restart needs a space between `previous` and `next`.
bool restartNeedsSpace(std::string_view previous, std::string_view next);
// Both texts with leading white space removed (the dictation form of a snapshot).
std::pair<std::string, std::string> dictationText(std::string_view transcript, std::string_view finalized);

}  // namespace tamsel::engine
