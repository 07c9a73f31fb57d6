#pragma once
// Test support: a context model file made by hand, whose every context favours one word.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "swipe/context_lm.h"

namespace tamsel::swipe::testing {

// A one-unit GRU with zero weights keeps its state at 0, so every context's query is bOut: bOut's
// first value 1 and the favoured word's first embedding value `lift` make it e^lift times likelier.
inline std::shared_ptr<const ContextLM> favouring(std::int32_t vocab, std::int32_t word, std::int8_t lift) {
  std::vector<std::uint8_t> bytes(32 + 36 * static_cast<std::size_t>(vocab), 0);
  const std::uint32_t header[8] = {0,
                                   static_cast<std::uint32_t>(vocab),
                                   32,
                                   1,
                                   1,
                                   3,
                                   static_cast<std::uint32_t>(vocab - 2),
                                   static_cast<std::uint32_t>(vocab - 1)};
  std::memcpy(bytes.data(), header, sizeof header);
  std::memcpy(bytes.data(), "CLM1", 4);
  for (std::int32_t v = 0; v < vocab; ++v) {
    const float one = 1;
    std::memcpy(bytes.data() + 32 + 4 * v, &one, 4);
  }
  bytes[32 + 4 * static_cast<std::size_t>(vocab) + 32 * static_cast<std::size_t>(word)] =
      static_cast<std::uint8_t>(lift);
  bytes.resize(bytes.size() + 4 * (3 * 32 + 3 + 6) + 4 * (32 + 32), 0);  // the layer, wOut, bOut
  const float one = 1;
  std::memcpy(bytes.data() + bytes.size() - 4 * 32, &one, 4);
  return ContextLM::fromData(std::move(bytes)).value();
}

}  // namespace tamsel::swipe::testing
