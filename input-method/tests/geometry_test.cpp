// Insertion geometry against scripted client answers, and the reveal-buffer setting.
#include <gtest/gtest.h>

#include <cmath>

#include "input-method/tests/ime_twin.h"
#include "input-method/tests/scripted_client.h"
#include "platform/input_method_kit/imk_server_memory.h"

namespace tamsel::input_method {
namespace {

using namespace std::chrono_literals;
using platform::sim::NSNotFound;
using platform::sim::Rect;
using platform::sim::TextRange;
using protocol::InputToTamsel;
using testing::ImeTwin;
using testing::ScriptedClient;

std::vector<InputToTamsel::CompositionRect> rects(const ImeTwin& twin) {
  return twin.sentOf<InputToTamsel::CompositionRect>();
}
InputToTamsel::CompositionRect rect(double x, double y, double width, double height) {
  return {x, y, width, height, "-"};
}

// A controller of the twin's Bridge whose client is scripted; it is the current one.
std::shared_ptr<ScriptedClient> scriptedCurrent(ImeTwin& twin) {
  auto client = std::make_shared<ScriptedClient>();
  twin.bridge.activate(std::make_shared<ControllerRef>(ControllerRef{platform::Uuid::random(), client}), std::nullopt);
  return client;
}

TEST(InsertionGeometry, ClientRectangleValidity) {
  struct Case {
    Rect rect;
    bool valid;
  };
  const double nan = std::nan("");
  for (const auto& [rect, valid] : std::vector<Case>{{{10, 20, 0, 1}, true},
                                                    {{-99999, 99999, 99999, 999}, true},
                                                    {{10, 20, 2, 1000}, false},
                                                    {{10, 20, 100000, 18}, false},
                                                    {{100000, 20, 2, 18}, false},
                                                    {{10, -100000, 2, 18}, false},
                                                    {{10, 20, -1, 18}, false},
                                                    {{10, 20, 2, 0.5}, false},
                                                    {{nan, 20, 2, 18}, false}}) {
    EXPECT_EQ(Bridge::isValidClientRect(rect), valid) << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
  }
}

TEST(InsertionGeometry, MonospaceCells) {
  EXPECT_EQ(Bridge::cellCount("ab"), 2);
  EXPECT_EQ(Bridge::cellCount("日本"), 4);
  EXPECT_EQ(Bridge::cellCount("e\xCC\x81"), 1);           // e + combining acute
  EXPECT_EQ(Bridge::cellCount("a\xE2\x80\x8B" "b"), 2);  // a zero-width space (Cf) between
  EXPECT_EQ(Bridge::cellCount("\xF0\x9F\x98\x80"), 2);    // an emoji shown as emoji
}

TEST(InsertionGeometry, CaretRectangleIsSentBelowItsTopAndTheOriginIsAllowedThere) {
  ImeTwin twin;
  ScriptedClient client;
  client.characterRect = [](TextRange) { return Rect{10, 500, 2, 18}; };
  EXPECT_TRUE(twin.bridge.publishRect(client, 3));
  client.characterRect = [](TextRange) { return Rect{0, 0, 2, 18}; };
  EXPECT_TRUE(twin.bridge.publishRect(client, 3));
  client.characterRect = [](TextRange) { return Rect{10, 500, 2, 0}; };
  EXPECT_FALSE(twin.bridge.publishRect(client, 3));
  EXPECT_EQ(rects(twin), (std::vector{rect(10, 482, 2, 18), rect(0, -18, 2, 18)}));
}

// The rectangle the application gets is the character's own box on its line (the pill goes right
// below it), from both clients: a simulated field, whose box Accessibility reads in the top-left
// space, and an IBus client, whose caret box is the top-left rectangle its toolkit sends
// (set-cursor-location). Each goes through the client's character rectangle and the Bridge's
// lowering: the caret, the selection's last glyph and the marked text's end.
TEST(InsertionGeometry, TheSentRectangleIsTheCharactersOwnBoxOnItsLine) {
  ImeTwin twin;
  const double height = twin.desk.workspace->screens().front().maxY();
  auto bottomLeft = [height](const Rect& topLeft) {
    return Rect{topLeft.x, height - topLeft.maxY(), topLeft.width, topLeft.height};
  };
  auto lastSent = [&] {
    const auto sent = rects(twin).back();
    return Rect{sent.x, sent.y, sent.width, sent.height};
  };
  struct SimCase {
    std::u16string text;
    std::int64_t caret;
  };
  for (const auto& [text, caret] : std::vector<SimCase>{{u"", 0}, {u"hello", 5}, {u"abc\ndef", 5}, {u"one\ntwo\nsix", 11}}) {
    twin.world.focusField(twin.field);
    twin.world.insertText(twin.field, text, {0, static_cast<std::int64_t>(twin.value(twin.field).size())});
    platform::input_method_kit::MemoryTextInput client(twin.world, twin.field);
    auto box = [&](TextRange range) {
      auto bounds = twin.world.copyParameterizedAttribute({platform::sim::AXElementRef::Kind::field,
                                                           twin.editor, twin.field},
                                                          platform::sim::AXNames::boundsForRange, range);
      return std::get<Rect>(*bounds);
    };
    const auto at = box({caret, 0});
    ASSERT_TRUE(twin.bridge.publishRect(client, caret));
    EXPECT_EQ(lastSent(), bottomLeft(at)) << caret;
    if (caret == 0) continue;
    const auto glyph = box({caret - 1, 1});
    ASSERT_TRUE(twin.bridge.publishSelectionRect(client, {caret - 1, 1}));
    EXPECT_EQ(lastSent(), (Rect{glyph.maxX(), height - glyph.maxY(), 0, glyph.height})) << caret;
    auto end = twin.bridge.compositionEndRect(client, 0, caret, "", std::nullopt);
    ASSERT_TRUE(end.rect) << end.raw;
    EXPECT_EQ(end.rect->y, height - glyph.maxY()) << end.how;
  }
  // GTK's caret boxes as IBus hands them over (top-left root pixels): the first line of an entry,
  // a tall line, a box at the screen's top edge.
  for (const Rect cursor : {Rect{412, 300, 0, 31}, Rect{20, 900, 2, 48}, Rect{0, 0, 1, 17}}) {
    ScriptedClient client;
    client.characterRect = [&](TextRange) { return platform::sim::clientCharacterRect(cursor, height); };
    ASSERT_TRUE(twin.bridge.publishRect(client, 3));
    EXPECT_EQ(lastSent(), bottomLeft(cursor)) << cursor.x;
  }
}

TEST(InsertionGeometry, SelectionAtTheClaimIsMeasuredAtItsLastGlyphWithoutAPlaceholder) {
  ImeTwin twin;
  auto client = scriptedCurrent(twin);
  client->selection = {5, 4};
  std::vector<TextRange> asked;
  client->characterRect = [&](TextRange range) {
    asked.push_back(range);
    return Rect{100, 500, 8, 18};
  };
  twin.bridge.establishInitialInsertionGeometry(client.get());
  EXPECT_EQ(asked, (std::vector<TextRange>{{8, 1}}));
  EXPECT_EQ(rects(twin), std::vector{rect(108, 482, 0, 18)});
  EXPECT_EQ(twin.log.count("📍 INSERTION GEOMETRY source=selection published=true sel={5,4} marked={notfound,0} len=0 "
                           "(no bee: the dictation replaces it)"),
            1u);
  EXPECT_EQ(client->changes, 0);
}

TEST(InsertionGeometry, PlaceholderRectangleIsLimitedInWidthAndFallsBackToItsLine) {
  struct Case {
    Rect character;
    Rect line;
    InputToTamsel::CompositionRect sent;
  };
  for (const auto& [character, line, sent] :
       std::vector<Case>{{{40, 300, 80, 20}, {50, 300, 5, 20}, rect(50, 300, 18, 20)},
                         {{40, 300, 30, 20}, {50, 300, 5, 20}, rect(40, 280, 30, 20)},
                         {{40, 300, 80, 20}, {50, 300, 5, 10}, rect(50, 300, 12, 10)}}) {
    ImeTwin twin;
    ScriptedClient client;
    client.marked = {3, 1};
    client.characterRect = [character = character](TextRange) { return character; };
    client.lineRect = [line = line](std::int64_t) { return std::optional<Rect>(line); };
    EXPECT_TRUE(twin.bridge.publishMarkedGlyphRect(client, 1));
    EXPECT_EQ(rects(twin), std::vector{sent});
    EXPECT_FALSE(twin.bridge.publishMarkedGlyphRect(client, 2));  // not the expected length
  }
}

TEST(InsertionGeometry, DeferredPlaceholderProbeGivesUpAfter500Milliseconds) {
  ImeTwin twin;
  auto client = scriptedCurrent(twin);
  client->markedFollowsText = true;  // the placeholder shows, but nothing measures it
  twin.bridge.establishInitialInsertionGeometry(client.get());
  EXPECT_EQ(twin.log.count("📍 INSERTION GEOMETRY source=bee published=false"), 1u);
  twin.clock.advance(499ms);
  EXPECT_EQ(twin.log.count("after=500ms"), 0u);
  twin.clock.advance(1ms);
  EXPECT_EQ(twin.log.count("📍 INSERTION GEOMETRY characterIndex(at pointer "), 1u);
  EXPECT_EQ(twin.log.count("📍 INSERTION GEOMETRY source=bee-deferred published=false after=500ms raw=0,0 0x0 marked={0,1}"),
            1u);
  EXPECT_EQ(twin.log.count("published=true"), 0u);
  EXPECT_TRUE(rects(twin).empty());
  // The placeholder stays until it is cleared; clearing it cancels nothing further.
  twin.bridge.clearLayoutGeometryPlaceholder("dictation stopped");
  EXPECT_EQ(twin.log.count("📍 INSERTION GEOMETRY source=bee cleared reason=dictation stopped"), 1u);
}

TEST(InsertionGeometry, CompositionEndOfAnEmptyMarkedTextStartsAtTheEndProbe) {
  ImeTwin twin;
  ScriptedClient client;
  client.characterRect = [](TextRange range) { return range == TextRange{4, 0} ? Rect{20, 300, 2, 18} : Rect{}; };
  auto end = twin.bridge.compositionEndRect(client, 4, 0, "", std::nullopt);
  EXPECT_EQ(end.how, "end");
  EXPECT_TRUE(end.raw.starts_with("end=20,300 2x18 "));
  ASSERT_TRUE(end.rect);
  EXPECT_EQ(*end.rect, (Rect{20, 282, 2, 18}));

  // Nothing answers: the estimate from the placeholder, one cell per character of the text.
  client.characterRect = [](TextRange) { return Rect{}; };
  client.lineRect = [](std::int64_t) { return std::optional<Rect>(Rect{}); };
  auto estimate = twin.bridge.compositionEndRect(client, 4, 3, "abc", Rect{100, 200, 9, 18});
  EXPECT_EQ(estimate.how, "estimate-from-bee");
  ASSERT_TRUE(estimate.rect);
  EXPECT_EQ(estimate.rect->x, 100 + 3 * platform::input_method_kit::FontAttributes{}.maximumAdvancement);
  EXPECT_EQ(twin.bridge.compositionEndRect(client, 4, 3, "abc", std::nullopt).how, "none");
}

TEST(RevealBuffer, FollowsThePulseUnlessToldOtherwise) {
  struct Case {
    std::optional<bool> match;
    std::optional<std::string> frames;
    std::optional<double> buffer;
    double seconds;
  };
  for (const auto& [match, frames, buffer, seconds] : std::vector<Case>{{{}, "24", {}, 0.24},
                                                                        {{}, "99", {}, 0.99},
                                                                        {{}, "100", {}, 0.32},
                                                                        {{}, "0", {}, 0.32},
                                                                        {{}, "-5", {}, 0.32},
                                                                        {{}, "abc", {}, 0.32},
                                                                        {{}, {}, {}, 0.32},
                                                                        {true, "50", 0.8, 0.5},
                                                                        {false, "50", 0.8, 0.8},
                                                                        {false, "50", {}, 0.5},
                                                                        {false, "50", 0.0, 0.5}}) {
    ImeTwin twin;
    if (match) {
      ASSERT_TRUE(twin.settings->set(platform::DefaultsValue(*match), "tamsel.asr.matchRevealToPulse"));
    }
    if (frames) {
      ASSERT_TRUE(twin.settings->set(platform::DefaultsValue(*frames), "tamsel.asr.pulseFrames"));
    }
    if (buffer) {
      ASSERT_TRUE(twin.settings->set(platform::DefaultsValue(*buffer), "tamsel.asr.revealBufferSec"));
    }
    EXPECT_DOUBLE_EQ(twin.bridge.revealBufferSec(), seconds) << frames.value_or("-");
  }
}

}  // namespace
}  // namespace tamsel::input_method
