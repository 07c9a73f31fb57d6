// End to end with the FFmpeg engine on a null audio output and a clock the test moves: the model
// opens the ffmpeg-made two-track title, plays, seeks, switches its audio track, turns captions on
// from a scripted provider and closes. Chapters and track tags are checked against ffprobe.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/audio_output/null_audio_output.h"
#include "platform/base/printf_text.h"
#include "player/model/local_engine_factory.h"
#include "player/model/tests/model_rig.h"
#include "player/playback/program_renderers.h"

namespace tamsel::player {
namespace {

using platform::async::Async;
using namespace std::chrono_literals;

std::string ffprobe(const std::string& arguments) {
  const std::string command = "ffprobe -v error " + arguments + " " + testing::modelFixture("two-tracks.mp4");
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

struct EngineRig : testing::ModelRig {
  EngineRig() { makeModel(&factory); }
  ~EngineRig() { closeModel(); }  // the engines go before their output and clock
  // Moves the engine's clock in 0.1 s steps until `done` holds (false after a real-time bound).
  bool play(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      queue.runPending();
      if (done()) return true;
      hostClock.advance(100ms);
      queue.waitForWork(5ms);
    }
    return false;
  }

  platform::ManualClock hostClock;
  platform::NullAudioOutput output{hostClock};
  LocalEngineFactory factory{[this] { return makeRenderers(output, hostClock, nullptr, queue); }, TimePitch::timeDomain};
};

TEST(PlayerModelEngine, OpensPlaysSeeksSwitchesAudioAndCaptions) {
  EngineRig rig;
  rig.open(testing::fixtureSource("two-tracks.mp4"), 0, true);
  ASSERT_EQ(rig.model->openError(), std::nullopt);
  ASSERT_NE(rig.model->engine(), nullptr);

  // ffprobe prints "3.000000"; the model's starts are written the same way.
  std::string starts;
  for (const Chapter& chapter : rig.model->chapters()) starts += platform::printfText("%.6f\n", chapter.start);
  EXPECT_EQ(starts, ffprobe("-show_entries chapter=start_time -of csv=p=0"));
  std::string tags;
  for (const StreamInfo& track : rig.model->audioTracks()) tags += track.language.value_or("-") + "\n";
  EXPECT_EQ(tags, ffprobe("-select_streams a -show_entries stream_tags=language -of csv=p=0"));

  const std::optional<int> first = rig.model->audioTrack();
  ASSERT_TRUE(first);
  ASSERT_TRUE(rig.play([&] { return rig.model->isPlaying() && rig.model->time() >= 1.0; }));
  EXPECT_GT(rig.model->watchedSeconds(), 0.5);
  // Read ahead of the playhead, never past the title (ffprobe's duration, to its millisecond).
  const double length = std::stod(ffprobe("-show_entries format=duration -of csv=p=0"));
  ASSERT_TRUE(rig.model->buffered());
  EXPECT_GE(*rig.model->buffered(), rig.model->time());
  EXPECT_LE(*rig.model->buffered(), length + 0.001);

  rig.model->seek(6, std::nullopt);
  ASSERT_TRUE(rig.play([&] { return rig.model->time() >= 6.2 && rig.model->isPlaying(); }));
  EXPECT_LT(rig.model->time(), 8.0);
  // Read again from the seek: the reading starts afresh with it (playback has been seen a little past
  // the target before the first packet of the new reading counted), so it is awaited.
  EXPECT_TRUE(rig.play([&] { return rig.model->buffered() && *rig.model->buffered() >= 6.0; }));
  EXPECT_LE(*rig.model->buffered(), length + 0.001);

  const int other = *first == 1 ? 2 : 1;
  const double before = rig.model->time();
  rig.run([&]() -> Async<void> { co_await rig.model->chooseAudio(other); });
  ASSERT_EQ(rig.model->openError(), std::nullopt);
  EXPECT_EQ(rig.model->audioTrack(), other);
  // Reopened where the old engine's clock stood (never past the last tick by more than the ticks'
  // spacing), and playing on from there. The old engine's clock has been seen to read far behind
  // its last tick after a seek (about 2 runs in 100), so the lower side is not asserted here; the
  // scripted engine's tests hold the model to the position it reads.
  EXPECT_LE(rig.model->openPosition(), before + 0.2);
  const double reopened = rig.model->openPosition();
  ASSERT_TRUE(rig.play([&] { return rig.model->isPlaying() && rig.model->time() >= reopened + 0.5; }));

  rig.model->setCaptions(CaptionChoice{CaptionChoice::Source{}});
  rig.settle();
  EXPECT_NE(rig.model->session(), nullptr);
  EXPECT_EQ(rig.model->captionNote(), std::nullopt);

  rig.model->close();
  EXPECT_EQ(rig.model->engine(), nullptr);
  EXPECT_EQ(rig.model->session(), nullptr);
}

}  // namespace
}  // namespace tamsel::player
