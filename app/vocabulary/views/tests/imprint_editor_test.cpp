// The imprint editor offscreen: the handles' drags with their gap and the take's bounds, which
// handle a press grabs, what a release reports and plays (the range in seconds), the heard-word
// markers and the playback line of this take only.
#include <QMouseEvent>

#include "app/vocabulary/views/imprint_editor.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "platform/async/main_queue.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::vocabulary {
namespace {

namespace kit = platform::ui::testing;

struct ImprintEditorTest : kit::ViewTest {
  ImprintEditorTest() {
    std::vector<float> take(16000, 0.0f);
    for (std::size_t i = 4000; i < 12000; ++i) take[i] = 0.4f * std::sin(static_cast<float>(i) * 0.07f);
    samples = std::make_shared<const std::vector<float>>(take);
    EXPECT_TRUE(VocabularyVoice::writeWAV(take, url));
    EXPECT_TRUE(VocabularyVoice::writeWAV(take, other));
  }
  // A 400-point editor over the 1 s take, selection 4000..<12000 (handles at 100 and 300).
  std::unique_ptr<ImprintEditor> editor(std::vector<HeardWord> heard = {}, std::optional<SampleRange> voice = SampleRange{4000, 12000}) {
    ImprintEditor::Inputs inputs{.samples = samples, .selection = {4000, 12000}, .voice = voice, .heard = std::move(heard),
                                 .url = url, .highlighted = false,
                                 .committed = [this](SampleRange range) { committed.push_back(range); },
                                 .selectionChanged = [this](SampleRange range) { changes.push_back(range); }};
    auto view = std::make_unique<ImprintEditor>(std::move(inputs), player);
    view->resize(400, 126);
    return view;
  }
  // Samples from where the clip player was last asked to start to the file's end.
  std::size_t playedSamples() {
    queue.runPending();
    return output.played().empty() ? 0 : output.played().back().samples.size();
  }

  platform::testing::TempFolder folder{"imprint-editor"};
  std::filesystem::path url = folder.path() / "take.wav", other = folder.path() / "other.wav";
  SampleBuffer samples;
  platform::ManualClock clock;
  platform::MainQueue queue;
  platform::NullAudioOutput output;
  std::shared_ptr<ClipPlayer> player = ClipPlayer::make({.output = output, .clock = clock, .main = queue.executor()});
  std::vector<SampleRange> committed, changes;
};

TEST_F(ImprintEditorTest, DragsKeepTheGapAndTheTakesBounds) {
  struct Case {
    double press, to;
    SampleRange expected;
    bool commits;
  };
  const std::vector<Case> cases = {
      {305, 120, {4000, 5600}, true},     // the end handle stops minGap after the start
      {100, 290, {10400, 12000}, true},   // the start handle stops minGap before the end
      {95, -50, {0, 12000}, true},        // left of the box
      {300, 460, {4000, 16000}, true},    // past the right edge
      {108, 108, {4320, 12000}, true},    // a press near a handle moves it there
      {200, 50, {4000, 12000}, false},    // far from both: nothing moves, nothing is reported
  };
  for (const auto& c : cases) {
    auto view = editor();
    committed.clear();
    view->gestureChanged(c.press, c.press);
    view->gestureChanged(c.press, c.to);
    EXPECT_EQ(view->selection(), c.expected) << c.press << " → " << c.to;
    view->gestureEnded();
    EXPECT_FALSE(view->dragging());
    EXPECT_EQ(committed, c.commits ? std::vector<SampleRange>{c.expected} : std::vector<SampleRange>{}) << c.press;
    // Every gesture plays the selection, from its start.
    EXPECT_EQ(playedSamples(), static_cast<std::size_t>(16000 - c.expected.lower)) << c.press;
  }
}

TEST_F(ImprintEditorTest, APressHalfwayBetweenCloseHandlesGrabsTheStart) {
  ImprintEditor::Inputs inputs{.samples = samples, .selection = {8000, 8800}, .url = url, .minGap = 400};  // 200 and 220
  ImprintEditor view(std::move(inputs), player);
  view.resize(400, 126);
  view.gestureChanged(210, 210);
  EXPECT_EQ(view.dragging(), ImprintEditor::Grip::start);
  EXPECT_EQ(view.selection(), (SampleRange{8400, 8800}));
  view.gestureEnded();
}

TEST_F(ImprintEditorTest, TheMouseDrivesTheGestureAndTheReleasePlaysTheRangeInSeconds) {
  auto view = editor();
  const auto send = [&](QEvent::Type type, double x, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(x, 40), view->mapToGlobal(QPointF(x, 40)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &event);
  };
  send(QEvent::MouseButtonPress, 305, Qt::LeftButton);
  send(QEvent::MouseMove, 120, Qt::LeftButton);
  EXPECT_EQ(changes.back(), (SampleRange{4000, 5600}));  // live
  EXPECT_TRUE(committed.empty());
  send(QEvent::MouseButtonRelease, 120, Qt::NoButton);
  EXPECT_EQ(committed, (std::vector<SampleRange>{{4000, 5600}}));
  EXPECT_EQ(playedSamples(), 12000u);  // from 0.25 s…
  const auto pass = [&](int ms) {
    for (int left = ms; left > 0; left -= 4) {
      clock.advance(std::chrono::milliseconds(4));
      queue.runPending();
    }
  };
  pass(80);
  EXPECT_EQ(player->url(), url);
  pass(40);
  EXPECT_FALSE(player->url());  // …to 0.35 s
}

TEST_F(ImprintEditorTest, HeardMarkersAndThePlaybackLineOfThisTakeOnly) {
  auto view = editor({{"hello", {4000, 4100}}, {"world", {6000, 12000}}});
  EXPECT_EQ(view->marker(0), (std::pair<double, double>{100, 12}));  // a short word still gets 12 points
  EXPECT_EQ(view->marker(1), (std::pair<double, double>{150, 150}));
  EXPECT_FALSE(view->playbackX());
  player->play(other);
  queue.runPending();
  EXPECT_FALSE(view->playbackX());  // another file plays
  player->play(url);
  queue.runPending();
  EXPECT_EQ(view->playbackX(), -1.0);
  kit::snapshot(*view, "app_vocabulary", "imprint_editor_playing");
  player->stop();
}

TEST_F(ImprintEditorTest, VoicedColumnsAreDrawnInStrongerInk) {
  auto voiced = editor({}, SampleRange{0, 16000});
  auto plain = editor({}, std::nullopt);
  // The centre line of a silent column outside the band: 0.78 against 0.25 of the ink, darker on the
  // light ground and lighter on the dark one.
  const double strong = kit::image(*voiced).pixelColor(350, 48).lightnessF();
  const double faint = kit::image(*plain).pixelColor(350, 48).lightnessF();
  if (kit::runAppearance() == platform::ui::Appearance::dark)
    EXPECT_GT(strong, faint + 0.2);
  else
    EXPECT_LT(strong + 0.2, faint);
}

TEST_F(ImprintEditorTest, NoSamplesDrawsNoWaveformAndTheHandlesAtZero) {
  ImprintEditor view({.samples = nullptr, .selection = {0, 0}, .url = url}, player);
  view.resize(400, 126);
  EXPECT_EQ(view.startX(), 0);
  EXPECT_EQ(view.endX(), 0);
  kit::snapshot(view, "app_vocabulary", "imprint_editor_empty");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
