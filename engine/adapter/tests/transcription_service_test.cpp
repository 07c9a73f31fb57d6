// The enrollment's transcription service over a tiny random-weight model: it fails as an absent
// engine or model says, hears the whole clip so far every half second and once more at the end, and
// its texts are the whole-clip recogniser's own for the same audio.
#include "engine/adapter/transcription_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "engine/adapter/qwen_engine.h"
#include "engine/adapter/testing/tiny_engine_pack.h"
#include "engine/offline/offline_asr.h"
#include "engine/packs/registry/testing/model_host.h"

namespace tamsel::engine::adapter {
namespace {

using MLXPackStore::testing::run;

// A clip that is not silence: a 220 Hz tone with a slow swell.
std::vector<float> tone(std::size_t samples) {
  std::vector<float> clip(samples);
  for (std::size_t i = 0; i < samples; ++i)
    clip[i] = 0.3f * std::sin(static_cast<float>(i) * 0.0864f) * (0.5f + 0.5f * std::sin(static_cast<float>(i) * 0.0005f));
  return clip;
}

TEST(TranscriptionService, WithoutAnEngineEverySessionRequestIsEngineNotLoaded) {
  for (TranscriptionService* service : {new TranscriptionService(), new TranscriptionService([] { return nullptr; })}) {
    EXPECT_EQ(run(service->createSession("/hotwords", "english")).error().description(), "engineNotLoaded");
    EXPECT_EQ(run(service->feed(StreamingSession{"x"}, {0.0f})).error().kind, QwenEngineError::Kind::sessionNotFound);
    EXPECT_EQ(run(service->finish(StreamingSession{"x"})).error().kind, QwenEngineError::Kind::sessionNotFound);
    delete service;
  }
}

class TranscriptionServiceTiny : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pack_ = std::make_unique<testing::TinyEnginePack>(8.0f); }
  static void TearDownTestSuite() { pack_.reset(); }
  // What the whole-clip recogniser says of `clip` when asked directly.
  std::string heardDirectly(const std::vector<float>& clip) {
    auto asr = run(tiny.engine()->sharedOfflineASR());
    EXPECT_TRUE(asr);
    ASRWork work;
    auto decoded = (*asr)->decode({ASRDecodeRequest{(*asr)->encode(clip, work), CaptionLanguage::english(), std::nullopt}}, nullptr, work);
    EXPECT_TRUE(decoded && decoded->size() == 1);
    return decoded->front().text;
  }

  static inline std::unique_ptr<testing::TinyEnginePack> pack_;
  testing::TinyQwenEngine tiny{*pack_};
  TranscriptionService service{[this] { return tiny.engine().get(); }};
};

TEST_F(TranscriptionServiceTiny, HearsTheWholeClipSoFarEveryHalfSecondAndOnceMoreAtTheEnd) {
  auto session = run(service.createSession("/hotwords", "English"));
  ASSERT_TRUE(session) << session.error().description();
  std::mutex lock;
  std::vector<std::string> partials;
  run(service.setPartialSink(*session, [&](const StreamingUpdate& update) {
    std::lock_guard guard(lock);
    partials.push_back(update.text);
  }));
  const std::vector<float> clip = tone(20000);

  auto quiet = run(service.feed(*session, {clip.begin(), clip.begin() + 5000}));
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(*quiet) << "under half a second of new audio: not heard yet";
  auto first = run(service.feed(*session, {clip.begin() + 5000, clip.begin() + 9000}));
  ASSERT_TRUE(first && *first) << "9000 samples fed: heard";
  EXPECT_EQ((*first)->text, heardDirectly({clip.begin(), clip.begin() + 9000}));
  EXPECT_EQ((*first)->audioSamples, 9000);
  auto unheard = run(service.feed(*session, {clip.begin() + 9000, clip.begin() + 12000}));
  EXPECT_TRUE(unheard && !*unheard);
  auto finalizing = run(service.feedFinalizing(*session, {clip.begin() + 12000, clip.begin() + 14000}));
  ASSERT_TRUE(finalizing && *finalizing) << "a finalizing feed always hears";
  EXPECT_EQ((*finalizing)->text, heardDirectly({clip.begin(), clip.begin() + 14000}));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(partials, (std::vector<std::string>{(*first)->text, (*finalizing)->text})) << "each hearing reached the sink";
  }
  ASSERT_TRUE(run(service.feed(*session, {clip.begin() + 14000, clip.end()})));
  auto finished = run(service.finish(*session));
  ASSERT_TRUE(finished) << finished.error().description();
  EXPECT_EQ(finished->text, heardDirectly(clip));
  EXPECT_EQ(run(service.feed(*session, {0.0f})).error().kind, QwenEngineError::Kind::sessionNotFound) << "finish ends it";
}

TEST_F(TranscriptionServiceTiny, RefusesWhatTheEngineRefusesAndForgetsAnAbandonedSession) {
  EXPECT_EQ(run(service.createSession("/hotwords", "xx")).error().kind, QwenEngineError::Kind::unsupportedLanguage);
  auto session = run(service.createSession("/hotwords", std::nullopt));
  ASSERT_TRUE(session);
  run(service.abandonSession(*session));
  EXPECT_EQ(run(service.finish(*session)).error().kind, QwenEngineError::Kind::sessionNotFound);
  EXPECT_TRUE(run(service.setLeftContext(*session, "before")).starts_with("unused: "));

  run(tiny.engine()->unloadModel());
  EXPECT_EQ(run(service.createSession("/hotwords", "english")).error(), QwenEngineError::modelNotReadyError());
}

}  // namespace
}  // namespace tamsel::engine::adapter
