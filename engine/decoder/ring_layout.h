#pragma once
// RingLayout: how a decoder key/value cache divides its slot index space. Five regions lie end to end
// (prompt prefix, audio ring, bridge, task prefix, text window), followed by one trash slot that only
// receives the padded writes of batched forwards.
#include <cstdint>

namespace tamsel::engine {

class RingLayout {
 public:
  // Every count must be non-negative and their sum must fit 64 bits (a violation stops the process).
  RingLayout(int64_t prefixSlots, int64_t audioSlots, int64_t bridgeSlots, int64_t taskPrefixSlots,
             int64_t textSlots);

  // 9 prompt rows, 104 audio rows, 6 bridge rows, 3 task-prefix rows, 45 text rows: 167 slots.
  static const RingLayout standard;

  int64_t prefixSlots;      // rows of the fixed prompt prefix
  int64_t audioSlots;       // capacity of the audio ring, one audio-encoder row per slot
  int64_t bridgeSlots;      // bridge tokens that follow the audio in the prompt
  int64_t taskPrefixSlots;  // the task prompt (language header and the like)
  int64_t textSlots;        // capacity of the text window, one decoded token per slot

  // Region bases; each sum is checked for 64-bit overflow.
  int64_t prefixBase() const { return 0; }
  int64_t audioBase() const { return prefixSlots; }
  int64_t bridgeBase() const;
  int64_t taskPrefixBase() const;
  int64_t textBase() const;
  int64_t totalSlots() const;

  friend bool operator==(const RingLayout& a, const RingLayout& b) {
    return a.prefixSlots == b.prefixSlots && a.audioSlots == b.audioSlots && a.bridgeSlots == b.bridgeSlots &&
           a.taskPrefixSlots == b.taskPrefixSlots && a.textSlots == b.textSlots;
  }
};

}  // namespace tamsel::engine
