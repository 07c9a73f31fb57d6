// The batched pulse loop on a tiny random decoder: lanes over one shared ring (each batch row its own
// audio rows) decode exactly what each decodes in a ring of its own, and the pulse and drain edges.
#include "engine/streaming/batch_pulse_loop.h"

#include <gtest/gtest.h>

#include "engine/decoder/tests/random_decoder.h"
#include "engine/streaming/tests/pulse_decoder.h"
#include "engine/tests/engine_test_support.h"

namespace tamsel::engine {
namespace {

using testing::kBridge;
using testing::kPulseDecoder;
using testing::kTask;
const std::vector<int32_t> kPrefix{1, 2, 3};

using testing::randn;

std::unique_ptr<BatchPulseLoop> makeLoop(int64_t lanes, int64_t textSlots = 24) {
  auto cache = std::make_shared<RingKVCache>(RingLayout(3, 12, 2, 1, textSlots), kPulseDecoder.nLayers, kPulseDecoder.nKVHeads,
                                             kPulseDecoder.headDim, lanes, mx::float32);
  auto loop = std::make_unique<BatchPulseLoop>(testing::randomDecoder(kPulseDecoder, 300), cache);
  loop->eosTokenID = 511;
  loop->maxTokensPerPulse = 5;
  loop->rewindDepth = 2;
  loop->initializeScaffold(kPrefix, kBridge, kTask);
  return loop;
}

mx::array batchRow(const mx::array& a, int32_t b) {
  return mx::slice(a, {b, 0, 0}, {b + 1, a.shape(1), a.shape(2)});
}

// (new rows, replaced rows); the 12-slot audio ring wraps, so early text leaves the window.
const std::vector<std::pair<int64_t, int64_t>> kPulses{{6, 0}, {5, 2}, {0, 0}, {7, 3}, {6, 0}};

TEST(BatchPulseLoopTest, LanesOfASharedRingEqualRingsOfTheirOwn) {
  auto shared = makeLoop(2);
  auto alone0 = makeLoop(1), alone1 = makeLoop(1);
  for (size_t p = 0; p < kPulses.size(); ++p) {
    SCOPED_TRACE("pulse " + std::to_string(p));
    const auto [fresh, replace] = kPulses[p];
    const mx::array rows = randn({2, int32_t(fresh + replace), 256}, 40 + p);
    const int64_t stepsBefore = shared->decodeSteps;
    shared->pulse(rows, replace);
    alone0->pulse(batchRow(rows, 0), replace);
    alone1->pulse(batchRow(rows, 1), replace);
    EXPECT_EQ(shared->lanes[0].committedTokens, alone0->lanes[0].committedTokens);
    EXPECT_EQ(shared->lanes[1].committedTokens, alone1->lanes[0].committedTokens);
    EXPECT_EQ(shared->lanes[0].tokenPulseStamps, alone0->lanes[0].tokenPulseStamps);
    ASSERT_EQ(shared->lastShape.size(), 2u);
    EXPECT_EQ(shared->lastShape[0], alone0->lastShape[0]);
    EXPECT_EQ(shared->lastShape[1], alone1->lastShape[0]);
    for (size_t l = 0; l < 2; ++l) {
      const auto& lane = shared->lanes[l];
      const auto& shape = shared->lastShape[l];
      EXPECT_EQ(int64_t(lane.committedTokens.size()), shape.tfl + shape.kept + shape.generated);
      EXPECT_LE(shape.generated, 5);
    }
    // One step per token of the longest lane, plus the one that finds every lane stopped unless a cap did.
    EXPECT_GE(shared->decodeSteps - stepsBefore,
              std::max(shared->lastShape[0].generated, shared->lastShape[1].generated) - 1);
    EXPECT_EQ(shared->pulseIndex, int64_t(p + 1));
  }
  EXPECT_NE(shared->lanes[0].committedTokens, shared->lanes[1].committedTokens);
  EXPECT_GT(shared->lanes[0].textFirstLive, 0) << "the wrapped ring left early text behind";

  // drain(0) changes nothing; a drain runs on until every lane stops, as alone.
  const auto before = shared->lanes[0].committedTokens;
  shared->drain(0);
  EXPECT_EQ(shared->lanes[0].committedTokens, before);
  EXPECT_EQ(shared->pulseIndex, int64_t(kPulses.size()));
  shared->drain(3);
  alone0->drain(3);
  alone1->drain(3);
  EXPECT_EQ(shared->lanes[0].committedTokens, alone0->lanes[0].committedTokens);
  EXPECT_EQ(shared->lanes[1].committedTokens, alone1->lanes[0].committedTokens);
  EXPECT_LE(shared->pulseIndex, int64_t(kPulses.size()) + 3);
}

TEST(BatchPulseLoopTest, AFullTextRegionDecodesNothing) {
  auto loop = makeLoop(1, 4);
  loop->rewindDepth = 0;
  loop->maxTokensPerPulse = 45;
  loop->eosTokenID = -1;             // never chosen
  loop->repetitionGuardWindow = 0;   // nothing to repeat
  loop->pulse(randn({1, 6, 256}, 7), 0);
  ASSERT_EQ(loop->lanes[0].textCount, 4) << "the first pulse fills the text region";
  loop->pulse(randn({1, 0, 256}, 8), 0);
  EXPECT_EQ(loop->lastShape[0].generated, 0);
  EXPECT_EQ(loop->lanes[0].committedTokens.size(), 4u);
}

}  // namespace
}  // namespace tamsel::engine
