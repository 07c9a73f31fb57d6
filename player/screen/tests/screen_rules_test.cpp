// The screen's decisions without a widget: the transport visibility rule over its seven conditions,
// the hover flag and the 3.0 s boundary; the message table; the compact boundary; seek-note
// accumulation; and the key table.
#include "player/screen/screen_rules.h"
#include "player/screen/caption_status.h"
#include "player/screen/volume_pill.h"

#include <gtest/gtest.h>

namespace tamsel::player::screen {
namespace {

TEST(TransportVisibleTest, AnythingButPlainPlaybackKeepsItUpPlaybackHidesAfterThreeSeconds) {
  const VisibilityInputs playing{.hasEngine = true, .playing = true, .hovering = true, .lastActivity = 10};
  struct Case {
    const char* what;
    VisibilityInputs in;
    double now;
    bool shown;
  } cases[] = {
      {"2.9 s after input", playing, 12.9, true},
      {"3.0 s exactly", playing, 13.0, false},
      {"pointer left", [&] { auto v = playing; v.hovering = false; return v; }(), 10.0, false},
      {"airplay preparing", [&] { auto v = playing; v.airPlayPreparing = true; return v; }(), 99, true},
      {"consent", [&] { auto v = playing; v.confirmVideoAirPlay = true; return v; }(), 99, true},
      {"compat consent", [&] { auto v = playing; v.confirmCompatibilityVideoAirPlay = true; return v; }(), 99, true},
      {"no engine", [&] { auto v = playing; v.hasEngine = false; return v; }(), 99, true},
      {"paused", [&] { auto v = playing; v.playing = false; return v; }(), 99, true},
      {"scrubbing", [&] { auto v = playing; v.scrubbing = true; return v; }(), 99, true},
      {"menu", [&] { auto v = playing; v.menuOpen = true; v.hovering = false; return v; }(), 99, true},
  };
  for (const auto& c : cases) EXPECT_EQ(transportVisible(c.in, c.now), c.shown) << c.what;
}

TEST(ScreenMessageTest, FirstRuleThatApplies) {
  using S = PlaybackEngineState;
  EXPECT_EQ(screenMessage(std::nullopt, "", {}, false), "Open a file to play it.");
  EXPECT_EQ(screenMessage(std::nullopt, "Film", {}, false), "Opening Film\u2026");
  EXPECT_EQ(screenMessage("no such file", "Film", S::failed("decoder"), true), "Couldn't open Film: no such file");
  EXPECT_EQ(screenMessage("x", "", {}, false), "Couldn't open : x");
  EXPECT_EQ(screenMessage(std::nullopt, "Film", S::failed("decoder lost"), true), "decoder lost");
  EXPECT_EQ(screenMessage(std::nullopt, "Film", {S::Kind::playing}, true), std::nullopt);
  EXPECT_EQ(screenMessage(std::nullopt, "Film", {S::Kind::paused}, true), std::nullopt);
}

TEST(CompactScreenTest, BelowEightHundredByThreeSixty) {
  EXPECT_FALSE(isCompactScreen(1280, 720));
  EXPECT_FALSE(isCompactScreen(800, 360));
  EXPECT_TRUE(isCompactScreen(799, 720));
  EXPECT_TRUE(isCompactScreen(1280, 359));
}

TEST(SeekNoteTest, PressesWithinPointEightAddUpInOneDirection) {
  std::optional<SeekNote> note;
  auto press = [&](double delta, double at) {
    note = seekNote(note, delta, at);
    return note->text;
  };
  EXPECT_EQ(press(5, 0), "+5 s");
  EXPECT_EQ(press(5, 0.3), "+10 s");
  EXPECT_EQ(press(5, 0.6), "+15 s");
  EXPECT_EQ(note->token, 3u);
  EXPECT_EQ(press(-5, 1.0), "\u22125 s");    // direction changed
  EXPECT_EQ(press(-5, 1.0 + seekNoteJoin), "\u22125 s");  // 0.8 s later starts again
  EXPECT_EQ(press(60, 5), "+1 min");
  EXPECT_EQ(press(5, 5.5), "+65 s");
  EXPECT_EQ(press(-60, 9), "\u22121 min");
  EXPECT_EQ(press(-60, 9.2), "\u22122 min");
  note = plainNote(note, "1 frame \u2192", 9.3);
  EXPECT_EQ(note->seconds, std::nullopt);
  EXPECT_EQ(press(5, 9.4), "+5 s");  // a plain note never accumulates
  EXPECT_EQ(seekText(0), "\u22120 s");
  EXPECT_EQ(seekText(-10.7), "\u221210 s");
}

TEST(KeyActionTest, EachRowOfTheKeyMap) {
  using K = KeyAction::Kind;
  using Key = KeyPress::Key;
  const KeyConditions plain{.duration = 100.0};
  const KeyConditions upNext{.upNextShown = true, .hasUpNext = true, .duration = 100.0};
  const KeyConditions swappable{.canSwapCaptions = true};
  const KeyConditions full{.fullScreen = true};
  struct Case {
    KeyPress press;
    KeyConditions when;
    KeyAction want;
  } cases[] = {
      {{Key::space}, plain, {K::togglePlay, 0, std::nullopt, true}},
      {{Key::space}, upNext, {K::playUpNext}},
      {{Key::space}, {.upNextShown = true}, {K::togglePlay, 0, std::nullopt, true}},  // shown but nothing offered
      {{Key::none, "m"}, plain, {K::toggleMute, 0, std::nullopt, true}},
      {{Key::left}, plain, {K::seekBy, -5, std::nullopt, true}},
      {{Key::right}, plain, {K::seekBy, 5, std::nullopt, true}},
      {{Key::down}, plain, {K::seekBy, -60, std::nullopt, true}},
      {{Key::up}, plain, {K::seekBy, 60, std::nullopt, true}},
      {{Key::none, "J", true}, plain, {K::seekBy, -10, std::nullopt, true}},
      {{Key::none, "l"}, plain, {K::seekBy, 10, std::nullopt, true}},
      {{Key::none, "k"}, plain, {K::togglePlay, 0, std::nullopt, true}},
      {{Key::none, "s"}, swappable, {K::swapCaptions, 0, "Lines swapped", true}},
      {{Key::none, "S", true}, swappable, {K::pass}},
      {{Key::none, "s"}, plain, {K::pass}},
      {{Key::none, ","}, plain, {K::step, -1, "\u2190 1 frame", true}},
      {{Key::none, "."}, plain, {K::step, 1, "1 frame \u2192", true}},
      {{Key::none, "7"}, plain, {K::seekTo, 70, "70 %", true}},
      {{Key::none, "0"}, plain, {K::seekTo, 0, "0 %", true}},
      {{Key::none, "7"}, {}, {K::pass}},              // duration unknown
      {{Key::none, "7", true}, plain, {K::pass}},     // a modifier held
      {{Key::none, "\u0667"}, plain, {K::pass}},      // Arabic-Indic seven
      {{Key::escape}, upNext, {K::dismissUpNext}},
      {{Key::escape}, full, {K::leaveFullScreen}},
      {{Key::escape}, plain, {K::pass}},
      {{Key::none, "x"}, plain, {K::pass}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keyAction(c.press, c.when), c.want) << int(c.press.key) << " '" << c.press.text << "'";
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST(VolumeSymbolTest, ThresholdsAsThirtyTwoBitFloats) {
  struct Case {
    bool muted;
    float volume;
    std::string_view symbol;
  } cases[] = {
      {true, 0.8F, "speaker.slash.fill"},  {false, 0.0F, "speaker.slash.fill"},
      {false, 0.33F, "speaker.wave.1.fill"}, {false, 0.34F, "speaker.wave.2.fill"},
      {false, 0.66F, "speaker.wave.2.fill"}, {false, 0.67F, "speaker.wave.3.fill"},
      {false, 1.0F, "speaker.wave.3.fill"},
  };
  for (const auto& c : cases) EXPECT_EQ(volumeSymbol(c.muted, c.volume), c.symbol) << c.muted << " " << c.volume;
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST(CaptionStatusNoticeTest, FirstCaseThatApplies) {
  using N = CaptionNotice;
  const std::optional<std::string> note = "The caption model is not installed.", offer = "Download the model";
  EXPECT_EQ(captionStatusNotice(note, offer, 0.5, true), (N{*note, *offer}));  // an offer wins
  EXPECT_EQ(captionStatusNotice(note, std::nullopt, 0.427, false), (N{"Downloading captions model\u2026 42%"}));
  EXPECT_EQ(captionStatusNotice(std::nullopt, std::nullopt, 0.0, false), (N{"Downloading captions model\u2026 0%"}));
  EXPECT_EQ(captionStatusNotice(std::nullopt, std::nullopt, 0.999, false), (N{"Downloading captions model\u2026 99%"}));
  EXPECT_EQ(captionStatusNotice(std::nullopt, std::nullopt, 1.0, false), (N{"Downloading captions model\u2026 100%"}));
  EXPECT_EQ(captionStatusNotice(note, std::nullopt, std::nullopt, true),
            (N{"Downloading in Tamsel, will finish when it runs"}));
  EXPECT_EQ(captionStatusNotice(note, std::nullopt, std::nullopt, false), (N{*note}));
  EXPECT_EQ(captionStatusNotice(std::nullopt, offer, std::nullopt, false), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player::screen

namespace tamsel::player::screen {
namespace {

TEST(CaptionLiftTest, EightPointsAboveTheHighestSpanningObstacle) {
  const ScreenRect bar{0, 880, 1000, 60}, chips{0, 840, 1000, 36}, none{};
  struct Case {
    double bottom, from, to;
    bool shown;
    ScreenRect bar, chips;
    double lift;
  };
  const Case cases[] = {
      {900, 100, 700, true, bar, none, 28},                      // 900 − (880 − 8)
      {900, 100, 700, true, bar, chips, 68},                     // the chips row is higher
      {900, 100, 700, false, bar, chips, 0},                     // transport hidden
      {850, 100, 700, true, bar, none, 0},                       // already clear of the bar
      {900, 100, 700, true, {0, 880, 100, 60}, none, 0},         // the bar ends where the block begins
      {900, 100, 700, true, {699.5, 880, 100, 60}, none, 28},    // overlapping by half a point
      {900, 100, 700, true, {0, 880, 0, 60}, chips, 68},         // an empty bar does not count
      {900, 100, 700, true, none, none, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(captionLift(c.bottom, c.from, c.to, c.shown, c.bar, c.chips), c.lift) << c.bottom << " " << c.bar.x;
}

}  // namespace
}  // namespace tamsel::player::screen
