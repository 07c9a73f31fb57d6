#include "engine/decoder/ring_layout.h"

#include "platform/base/check.h"

namespace tamsel::engine {

namespace {
int64_t checkedSum(int64_t a, int64_t b) {
  int64_t sum = 0;
  TAMSEL_CHECK(!__builtin_add_overflow(a, b, &sum), "ring layout: region sizes overflow 64 bits");
  return sum;
}
}  // namespace

RingLayout::RingLayout(int64_t prefixSlots, int64_t audioSlots, int64_t bridgeSlots, int64_t taskPrefixSlots,
                       int64_t textSlots)
    : prefixSlots(prefixSlots),
      audioSlots(audioSlots),
      bridgeSlots(bridgeSlots),
      taskPrefixSlots(taskPrefixSlots),
      textSlots(textSlots) {
  TAMSEL_CHECK(prefixSlots >= 0 && audioSlots >= 0 && bridgeSlots >= 0 && taskPrefixSlots >= 0 && textSlots >= 0,
               "ring layout: region sizes must not be negative");
  (void)totalSlots();  // checks the sums once at creation
}

int64_t RingLayout::bridgeBase() const { return checkedSum(prefixSlots, audioSlots); }
int64_t RingLayout::taskPrefixBase() const { return checkedSum(bridgeBase(), bridgeSlots); }
int64_t RingLayout::textBase() const { return checkedSum(taskPrefixBase(), taskPrefixSlots); }
int64_t RingLayout::totalSlots() const { return checkedSum(textBase(), textSlots); }

const RingLayout RingLayout::standard{9, 104, 6, 3, 45};

}  // namespace tamsel::engine
