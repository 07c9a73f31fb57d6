#include "engine/encoder_stream/encoder_pass_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/os/json.h"
#include "platform/testing/build_paths.h"

namespace tamsel::engine {
namespace {

// A normalised log-mel block [128, 100] whose last 40 frames were not received yet (zeros).
mx::array melBlock() {
  mx::array block = mx::zeros({128, 100}, mx::float32);
  float* values = block.data<float>();
  for (int bin = 0; bin < 128; ++bin) {
    for (int frame = 0; frame < 60; ++frame) values[bin * 100 + frame] = 0.25f * static_cast<float>((bin * 7 + frame) % 23) - 1.5f;
  }
  return block;
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  char buffer[256];
  while (pipe && fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(EncoderPassTraceTest, DigestMatchesAnIndependentFnvOfTheFloatBytes) {
  const std::string script = (std::filesystem::path(platform::testing::sourcePath("engine/encoder_stream/tests/fnv_digest.py"))).string();
  const std::string expected = run(std::string(TAMSEL_PYTHON) + " '" + script + "'");
  ASSERT_FALSE(expected.empty());
  const mx::array block = melBlock();
  EXPECT_EQ(EncoderPassTrace::ChunkInput::digestOf(block), expected);
  // The digest of an all-zero input of one byte-less block is the FNV offset basis.
  EXPECT_EQ(EncoderPassTrace::ChunkInput::digestOf(mx::zeros({128, 0}, mx::float32)), "cbf29ce484222325");
}

TEST(EncoderPassTraceTest, DigestFollowsTheValueBits) {
  const mx::array block = melBlock();
  EXPECT_EQ(EncoderPassTrace::ChunkInput::digestOf(block), EncoderPassTrace::ChunkInput::digestOf(mx::copy(block)));
  mx::array zero = mx::zeros({2, 2}, mx::float32);
  mx::array negativeZero = mx::full({2, 2}, -0.0f, mx::float32);
  EXPECT_NE(EncoderPassTrace::ChunkInput::digestOf(zero), EncoderPassTrace::ChunkInput::digestOf(negativeZero));
  mx::array changed = mx::copy(block);
  changed.data<float>()[12799] = 1e-30f;
  EXPECT_NE(EncoderPassTrace::ChunkInput::digestOf(block), EncoderPassTrace::ChunkInput::digestOf(changed));
}

TEST(EncoderPassTraceTest, JSONOfAFixedPass) {
  EncoderPassTrace trace;
  trace.pass = 3;
  trace.final = false;
  trace.policy = "ring:4:1:lazy:b2+1";
  trace.melFrames = 460;
  trace.floor = -6.1f;
  trace.newestChunk = 4;
  trace.newestFrames = 60;
  trace.computed = {{3, 100, "9ae16a3b2f90404f"}, {4, 60, EncoderPassTrace::ChunkInput::digestOf(melBlock())}};
  trace.frozen = {{2, -6.25f, 2}, {1, -6.5f, 1}};
  trace.settledBefore = 3;
  trace.settledAfter = 4;
  trace.freezes = {{3, 0, 1}};
  trace.handStartRow = 39;
  trace.handEndRow = 60;
  trace.replacedRows = 8;
  trace.encoderSeconds = 0.0125;
  const std::string digest = trace.computed[1].digest;

  EXPECT_EQ(*platform::plainJSON(trace.toJSON()),
            R"({"computed":[{"chunk":3,"digest":"9ae16a3b2f90404f","frames":100},{"chunk":4,"digest":")" + digest +
                R"(","frames":60}],"encoderSeconds":0.0125,"final":false,"floor":-6.1,)"
                R"("freezes":[{"chunk":3,"evicted":1,"slot":0}],"frozen":[{"chunk":2,"floor":-6.25,"pass":2},)"
                R"({"chunk":1,"floor":-6.5,"pass":1}],"handEndRow":60,"handStartRow":39,"melFrames":460,)"
                R"("newestChunk":4,"newestFrames":60,"pass":3,"policy":"ring:4:1:lazy:b2+1","replacedRows":8,)"
                R"("settledAfter":4,"settledBefore":3})");

  trace.frontendSeconds = 0.002;
  trace.referenceMaxAbs = 0.1f;
  const nlohmann::json withOptionals = trace.toJSON();
  EXPECT_EQ(*platform::plainJSON(withOptionals["frontendSeconds"]), "0.002");
  EXPECT_EQ(*platform::plainJSON(withOptionals["referenceMaxAbs"]), "0.1");
}

TEST(EncoderPassTraceTest, FreezeEventOmitsAbsentFields) {
  EXPECT_EQ(*platform::plainJSON(EncoderFreezeEvent{7, std::nullopt, std::nullopt}.toJSON()), R"({"chunk":7})");
  EXPECT_EQ(*platform::plainJSON(EncoderFreezeEvent{7, 1, std::nullopt}.toJSON()), R"({"chunk":7,"slot":1})");
}

}  // namespace
}  // namespace tamsel::engine
