// A dictation through the service with the encoder front end's reuse on and off (feeds of several
// sizes, a running maximum that rises in the middle of a chunk, audio ending in a partial chunk): the
// same handed encoder rows, snapshots and tokens bit for bit, and the traces count the rows reused.
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/streaming/tests/tiny_service.h"

namespace tamsel::engine {
namespace {

// A 500 Hz tone (a whole number of periods per 10 ms hop, so its frames repeat and the running maximum
// holds still) whose level steps up at 1.45 s and again at 2.72 s, both inside a chunk, under a quieter,
// slowly swelling 1250 Hz tone that makes every frame differ; 3.63 s long, so the last chunk is partial.
std::vector<float> risingAudio() {
  constexpr double kTau = 6.283185307179586;
  std::vector<float> samples(size_t(3.63 * 16000));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = double(i) / 16000.0, gain = t < 1.45 ? 1.0 : t < 2.72 ? 2.0 : 3.0;
    samples[i] = float(0.2 * gain * std::sin(kTau * 500 * t) +
                       0.02 * (1.0 + 0.5 * std::sin(kTau * 0.7 * t)) * std::sin(kTau * 1250 * t));
  }
  return samples;
}

struct Dictation {
  std::vector<std::vector<uint8_t>> handed;  // every pass's handed rows
  std::vector<TranscriptSnapshot> snapshots;  // after every append, then the finish
  std::vector<int32_t> tokens;
  int64_t passes = 0, counted = 0, computedRows = 0, reusedRows = 0;
};

class FrontendReuseDictation : public testing::TinyServiceSuite {
 protected:
  static Dictation dictate(const std::string& policy, const std::vector<float>& audio, size_t block, bool reuse) {
    const auto id = service_->createSession(EncoderStreamPolicy::parse(policy), std::nullopt, std::nullopt);
    if (!id) throw std::runtime_error("no session");
    const auto session = service_->streamingSession(*id);
    session->setFrontendReuse(reuse);
    Dictation run;
    session->onEncoderPass = [&run, raw = session.get()](const EncoderPassTrace& trace, const std::optional<PulseResult>&) {
      run.handed.push_back(mx::contiguous_bytes(*raw->lastHandedRows()));
      run.passes += 1;
      if (!trace.frontendColumns) return;
      run.counted += 1;
      run.computedRows += trace.frontendColumns->conv[2].computed;
      run.reusedRows += trace.frontendColumns->conv[2].reused;
    };
    for (size_t at = 0; at < audio.size(); at += block) {
      const auto snapshot = service_->append(*id, std::span(audio).subspan(at, std::min(block, audio.size() - at)), 16000);
      if (!snapshot) throw std::runtime_error(snapshot.error().description());
      run.snapshots.push_back(*snapshot);
    }
    run.snapshots.push_back(*service_->finish(*id));
    run.tokens = service_->rawTokens(*id, 0);
    service_->remove(*id);
    return run;
  }
};

TEST_F(FrontendReuseDictation, GivesTheSameRowsSnapshotsAndTokensAsRecomputing) {
  const std::vector<float> audio = risingAudio();
  for (const auto& [policy, block] : std::vector<std::pair<std::string, size_t>>{
           {"ring:4:1:lazy:b2+1:p32", 320}, {"ring:4:1:lazy:b2+1:p32", 1000}, {"ring:4:1:lazy:b2+1:p32", 7777},
           {"ring:4:1:lazy:b2+1", 320}}) {
    SCOPED_TRACE(policy + " in blocks of " + std::to_string(block));
    const Dictation off = dictate(policy, audio, block, false);
    const Dictation on = dictate(policy, audio, block, true);
    ASSERT_GE(off.passes, 4);
    EXPECT_EQ(off.counted, off.passes);
    EXPECT_EQ(on.counted, on.passes);
    EXPECT_EQ(off.reusedRows, 0);
    ASSERT_EQ(on.handed.size(), off.handed.size());
    for (size_t i = 0; i < on.handed.size(); ++i) EXPECT_TRUE(on.handed[i] == off.handed[i]) << "pass " << i;
    EXPECT_EQ(on.snapshots, off.snapshots);
    EXPECT_EQ(on.tokens, off.tokens);
    EXPECT_FALSE(on.tokens.empty());
    // Pulses of 32 frames reuse most rows of their two chunks; once per chunk, the settling one.
    EXPECT_GT(on.reusedRows, 0);
    if (policy.ends_with("p32")) {
      EXPECT_GT(on.reusedRows, on.computedRows);
    }
  }
}

}  // namespace
}  // namespace tamsel::engine
