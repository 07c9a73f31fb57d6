#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tab-captions/tab_caption_host.h"
#include "tab-captions/tests/scripted_lanes.h"

namespace tamsel::tab_captions {
namespace {

using engine::ASRLanguage;
using engine::CaptionLanguage;
using testing::LiveScript;
using testing::ScriptedCaptioner;
using testing::segment;
using testing::TranslationScript;

// What the host sent, and its log lines, as they arrive from its several threads.
struct Outbox {
  std::mutex mutex;
  std::vector<TabHostMessage> messages;
  std::vector<std::string> log;

  template <class T>
  std::vector<T> of() {
    std::lock_guard lock(mutex);
    std::vector<T> found;
    for (const auto& message : messages) {
      if (const T* value = std::get_if<T>(&message)) found.push_back(*value);
    }
    return found;
  }
  bool logged(std::string_view line) {
    std::lock_guard lock(mutex);
    for (const auto& entry : log) {
      if (entry.find(line) != std::string::npos) return true;
    }
    return false;
  }
};

PCMFrame frame(double wall, double seconds = 0.1) {
  return PCMFrame{wall, std::vector<float>(static_cast<std::size_t>(seconds * 16000), 0.25f)};
}

MediaSample media(double wall, MediaReason reason, std::optional<std::string> video, double mediaTime = 0,
                  bool playing = true, double rate = 1, bool ad = false) {
  return MediaSample{wall, reason, std::move(video), mediaTime, playing, rate, ad};
}

using testing::waitFor;

struct Rig {
  Outbox outbox;
  LiveScript live;
  TranslationScript translation;
  std::shared_ptr<ScriptedCaptioner> captioner = std::make_shared<ScriptedCaptioner>();
  std::shared_ptr<TabModels> models;
  std::shared_ptr<TabCaptionHost> host;

  explicit Rig(std::vector<TabLane> lanes, std::optional<std::string> language = std::nullopt,
               std::optional<std::string> target = std::nullopt, double cycleSeconds = 120,
               bool withTranslation = false) {
    models = std::make_shared<TabModels>(
        live.factory(), withTranslation ? translation.factory() : TabTranslationFactory{}, nullptr, nullptr,
        engine::MediaCaptionerConfig{}, nullptr, engine::EncoderStreamPolicy::rewindDefault(), "Qwen3-ASR-1.7B",
        [this](auto, auto, auto, const auto&) { return std::static_pointer_cast<engine::CaptionEngine>(captioner); });
    TabCaptionHost::Options options;
    options.initial = TabConfig{std::move(language), std::move(target), std::move(lanes)};
    options.sessionCycleSeconds = cycleSeconds;
    options.now = [] { return 5e5; };
    options.log = [this](TabLog::Level, std::string_view line) {
      std::lock_guard lock(outbox.mutex);
      outbox.log.emplace_back(line);
    };
    host = TabCaptionHost::make(models, std::move(options), nullptr, [this](TabHostMessage message) {
      std::lock_guard lock(outbox.mutex);
      outbox.messages.push_back(std::move(message));
    });
  }
  ~Rig() {
    host->stop();
    host->settle();
    host->joinSegments();
    captioner->join();
  }
};

TEST(TabCaptionHost, RunsStartAtTheFirstFrameAndAtSeeksOtherVideosAndAds) {
  Rig rig({TabLane::live});
  auto& host = *rig.host;
  host.receive(frame(1000));                                      // run 1, unannounced
  host.receive(media(1000, MediaReason::tick, "a"));             // the first sample starts nothing
  host.receive(media(1100, MediaReason::seek, "a"));             // run 2
  host.receive(media(1200, MediaReason::play, "b"));             // run 3: another video
  host.receive(media(1300, MediaReason::tick, "b", 0, true, 1, true));  // run 4: an ad
  host.receive(frame(1200));  // ends at 1300, when run 4 began: dropped
  host.receive(frame(1250));  // straddles the start: kept whole
  host.settle();

  auto resets = rig.outbox.of<RunReset>();
  EXPECT_EQ(resets, (std::vector<RunReset>{{2, MediaReason::seek}, {3, MediaReason::play}, {4, MediaReason::tick}}));
  EXPECT_EQ(rig.live.appended, (std::vector<std::int64_t>{1600, 1600}));
  auto texts = rig.outbox.of<LiveText>();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].run, 1);
  EXPECT_EQ(texts[1].run, 4);
  EXPECT_EQ(texts[1].rev, 2);      // revisions count across runs
  EXPECT_EQ(texts[1].session, 1);  // sessions count within a run
  EXPECT_EQ(texts[1].audioWall, 1350);
  EXPECT_EQ(texts[1].stable, 7);   // "session"
  EXPECT_EQ(rig.live.closed, 1);
}

TEST(TabCaptionHost, LanguageTagsAreRemovedOnlyWhileTheLanguageIsDetected) {
  EXPECT_EQ(TabCaptionHost::withoutLanguageTags("language English hello world"), " hello world");
  EXPECT_EQ(TabCaptionHost::withoutLanguageTags("a language model"), "a language model");
  EXPECT_EQ(TabCaptionHost::withoutLanguageTags("hi language None\nlanguage German. ok"), "hi. ok");
  for (std::optional<std::string> language : {std::optional<std::string>(), std::optional<std::string>("German")}) {
    Rig rig({TabLane::live}, language);
    rig.live.reply = [](int, std::int64_t) {
      engine::TranscriptSnapshot snapshot;
      snapshot.transcript = "language English hello world";
      snapshot.finalizedTranscript = "language English hello";
      return snapshot;
    };
    rig.host->receive(frame(0));
    rig.host->settle();
    auto texts = rig.outbox.of<LiveText>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, language ? "language English hello world" : " hello world");
    EXPECT_EQ(texts[0].stable, language ? 22 : 6);
    EXPECT_EQ(texts[0].language, language ? std::optional<std::string>("German") : std::nullopt);
  }
}

TEST(TabCaptionHost, ASessionOpenedAsLanguageNoneIsRestartedAfterItsRevision) {
  Rig rig({TabLane::live});
  rig.live.reply = [](int session, std::int64_t) {
    engine::TranscriptSnapshot snapshot;
    snapshot.transcript = session == 1 ? "language None" : "hello";
    return snapshot;
  };
  rig.host->receive(frame(0));
  rig.host->settle();
  rig.host->receive(frame(100));
  rig.host->settle();
  auto texts = rig.outbox.of<LiveText>();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, "");
  EXPECT_EQ(texts[1].text, "hello");
  EXPECT_EQ(texts[1].session, 2);
  EXPECT_TRUE(rig.outbox.logged("live run 1 session 1 opened as language None; restarted"));
}

TEST(TabCaptionHost, TranslationFollowsTheLiveTextAndItsCycles) {
  Rig rig({TabLane::live, TabLane::translation}, std::nullopt, "fr", 0.15, true);
  rig.live.reply = [](int session, std::int64_t samples) {
    engine::TranscriptSnapshot snapshot;
    snapshot.transcript = "s" + std::to_string(session) + " " + std::to_string(samples);
    snapshot.vad.state = "parked";
    return snapshot;
  };
  rig.host->receive(frame(0));  // 0.1 s: not yet due
  rig.host->settle();
  rig.host->receive(frame(100));  // 0.2 s of session audio while parked: cycled, the lane with it
  rig.host->settle();
  rig.host->receive(frame(200));
  rig.host->settle();

  EXPECT_EQ(rig.live.opened.size(), 2u);
  EXPECT_EQ(rig.live.finished, 1);
  EXPECT_EQ(rig.translation.cycles, 1);
  EXPECT_EQ(rig.translation.opened, 1);
  EXPECT_EQ(rig.translation.sources,
            (std::vector<std::optional<std::string>>{"s1 1600", "s1 3200", "s2 1600"}));
  std::vector<LiveText> translated;
  for (const LiveText& text : rig.outbox.of<LiveText>()) {
    if (text.target) translated.push_back(text);
  }
  ASSERT_EQ(translated.size(), 3u);
  EXPECT_EQ(translated[0].target, "French");
  EXPECT_EQ(translated[0].language, "French");
  EXPECT_EQ(translated[2].session, 2);
  EXPECT_EQ(translated[2].rev, 3);
  EXPECT_TRUE(rig.outbox.logged("live run 1 session 1 cycled after 0.2 s"));
  EXPECT_TRUE(rig.outbox.logged("translation run 1 cycled"));
}

TEST(TabCaptionHost, CuesAreMappedOntoTheMediaTimeline) {
  struct Case {
    const char* name;
    MediaSample sample;
    bool translated;
    std::vector<WireCue> cues;
  };
  const std::vector<engine::Cue> source{{0.2, 0.3, {"hi"}, {}}, {0.4, 0.8, {"there"}, {}}};
  for (const Case& c : std::vector<Case>{
           {"rate 1.5", media(0, MediaReason::play, "v", 10, true, 1.5),
            false, {{10.3, 10.8, {"hi"}, {}}, {10.6, 11.2, {"there"}, {}}}},
           {"paused", media(0, MediaReason::pause, "v", 5, false), false,
            {{5, 5.5, {"hi"}, {}}, {5, 5.5, {"there"}, {}}}},
           {"translated", media(0, MediaReason::play, "v", 0), true,
            {{0.25, 0.75, {"salut"}, std::vector<std::string>{"hi"}}, {0.35, 0.85, {"toi"}, {}}}}}) {
    SCOPED_TRACE(c.name);
    Rig rig({TabLane::segments}, std::nullopt, c.translated ? std::optional<std::string>("French") : std::nullopt);
    auto captioned = segment(0.2, 0.8, source);
    if (c.translated) {
      captioned.translations.push_back({CaptionLanguage{"French"}, {{0.25, 0.5, {"salut"}, {}}, {0.35, 0.36, {"toi"}, {}}}, {}, {}});
    }
    rig.captioner->segments = {captioned};
    rig.host->receive(c.sample);
    for (int k = 0; k < 10; ++k) rig.host->receive(frame(100.0 * k));
    waitFor([&] { return !rig.outbox.of<CueBatch>().empty(); });
    auto batch = rig.outbox.of<CueBatch>().at(0);
    EXPECT_EQ(batch.run, 1);
    EXPECT_EQ(batch.rev, 1);
    EXPECT_EQ(batch.videoId, "v");  // run 1 began at the first frame, with the sample before it
    EXPECT_EQ(batch.language, "English");
    EXPECT_DOUBLE_EQ(batch.audioWall, 800);
    ASSERT_EQ(batch.cues.size(), c.cues.size());
    for (std::size_t k = 0; k < c.cues.size(); ++k) {
      EXPECT_NEAR(batch.cues[k].start, c.cues[k].start, 1e-9) << k;
      EXPECT_NEAR(batch.cues[k].end, c.cues[k].end, 1e-9) << k;
      EXPECT_EQ(batch.cues[k].lines, c.cues[k].lines);
      EXPECT_EQ(batch.cues[k].original, c.cues[k].original);
    }
  }
}

TEST(TabCaptionHost, ASegmentWithoutMediaTimeIsNotSentButUsesItsRevisionAndVotes) {
  Rig rig({TabLane::live, TabLane::segments});
  std::vector<engine::CaptionedSegment> script;
  for (int k = 0; k < 3; ++k) {
    script.push_back(segment(0.1 * k, 0.1 * k + 0.1, {{0.1 * k, 0.1 * k + 0.1, {"mot"}, {}}}, CaptionLanguage{"French"}));
  }
  rig.captioner->segments = script;
  for (int k = 0; k < 3; ++k) rig.host->receive(frame(100.0 * k));
  waitFor([&] { return rig.outbox.logged("live language voted French (French 3/3)"); });
  rig.host->settle();
  EXPECT_TRUE(rig.outbox.of<CueBatch>().empty());  // no media sample: no media time
  rig.host->receive(frame(300));
  rig.host->settle();
  std::lock_guard lock(rig.live.mutex);
  ASSERT_GE(rig.live.opened.size(), 2u);
  EXPECT_EQ(rig.live.opened.front(), std::nullopt);
  EXPECT_EQ(rig.live.opened.back(), ASRLanguage(ASRLanguage::french));
}

TEST(TabCaptionHost, StopWhileAudioIsQueuedOpensNoSessionAfterwards) {
  Rig rig({TabLane::live});
  std::promise<void> release;
  rig.models->inferenceQueue().async([gate = release.get_future().share()] { gate.wait(); });
  for (int k = 0; k < 3; ++k) rig.host->receive(frame(100.0 * k));
  rig.host->stop();
  release.set_value();
  rig.host->settle();
  rig.host->receive(frame(300));
  rig.host->settle();
  EXPECT_TRUE(rig.live.opened.empty());
  EXPECT_TRUE(rig.outbox.of<LiveText>().empty());
}

TEST(TabCaptionHost, HelloAndSettingsAnswers) {
  Rig rig({TabLane::live, TabLane::translation, TabLane::live});
  auto& host = *rig.host;
  host.receive(ClientHello{2, 48000, "test"});
  host.receive(ClientHello{2, 16000, "test"});
  host.start();
  host.settle();
  EXPECT_EQ(rig.outbox.of<HostError>(),
            std::vector<HostError>{{"protocol v2 at 48000 Hz; this host speaks v2 at 16000 Hz"}});
  auto ready = rig.outbox.of<HostReady>();
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].lanes, (std::vector<TabLane>{TabLane::live, TabLane::live}));  // no translation served
  EXPECT_EQ(ready[0].available, (std::vector<TabLane>{TabLane::live, TabLane::segments}));
  EXPECT_EQ(ready[0].pulse, 1.0);
  EXPECT_EQ(ready[0].model, "Qwen3-ASR-1.7B");

  host.settings(TabConfig{std::nullopt, std::nullopt, {TabLane::live, TabLane::live}});  // no run yet, unchanged
  host.receive(frame(0));
  host.settings(TabConfig{" ", std::nullopt, {TabLane::live, TabLane::translation, TabLane::live}});  // the same in effect
  host.settle();
  EXPECT_TRUE(rig.outbox.of<RunReset>().empty());
  host.settings(TabConfig{"deutsch?", "en", {TabLane::translation}});  // changed during run 1
  host.settle();
  ready = rig.outbox.of<HostReady>();
  ASSERT_EQ(ready.size(), 4u);
  EXPECT_EQ(ready[2].lanes, ready[0].lanes);
  EXPECT_EQ(ready[3].language, std::nullopt);
  EXPECT_EQ(ready[3].target, "English");
  EXPECT_TRUE(ready[3].lanes.empty());
  EXPECT_EQ(rig.outbox.of<RunReset>(), (std::vector<RunReset>{{2, MediaReason::config}}));
}

}  // namespace
}  // namespace tamsel::tab_captions
