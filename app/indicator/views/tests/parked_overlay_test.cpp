// The parked-dictation overlay: its place, one "show" line for a growing transcript, hide-then-show
// for a new session, the placeholders, the line limits and PNGs of the card.
#include <gtest/gtest.h>

#include <QLabel>

#include "app/indicator/views/parked_dictation_overlay.h"
#include "app/indicator/tests/fixed_desktop.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::indicator {
namespace {

namespace kit = platform::ui::testing;
using Strings = std::vector<std::string>;

using testing::session;

struct ParkedOverlayTest : kit::ViewTest {
  testing::FixedDesktop desktop;
  Strings lines;
  ParkedDictationOverlayController overlay{{desktop, [](std::int32_t) { return std::nullopt; },
                                            [this](const std::string& line) { lines.push_back(line); }}};
  QString text(const char* name) { return kit::find<QLabel>(*overlay.panel(), name)->text(); }
};

TEST_F(ParkedOverlayTest, OneCardPerSessionUpdatedInPlace) {
  const DictationTarget notes{42, "org.example.Notes", "Notes"};
  overlay.show(session(1), notes, "");
  ASSERT_NE(overlay.panel(), nullptr);
  EXPECT_EQ(overlay.panel()->frame(), (Rect{510, 705, 420, 118}));
  EXPECT_TRUE(overlay.panel()->isVisible());
  EXPECT_TRUE(overlay.panel()->ignoresMouse());
  EXPECT_EQ(text("parkedOverlayTitle"), "Dictating in Notes");
  EXPECT_EQ(text("parkedOverlayTranscript"), "Listening...");
  kit::snapshot(*overlay.panel(), "indicator", "parked_listening");
  const CaretPanel* first = overlay.panel();
  overlay.show(session(1), notes, "hello");
  overlay.show(session(1), notes, "hello there");
  EXPECT_EQ(overlay.panel(), first);
  EXPECT_EQ(text("parkedOverlayTranscript"), "hello there");
  EXPECT_EQ(lines, Strings{"PARKED OVERLAY: show session=" + session(1).rawValue.uuidString()});

  overlay.show(session(2), DictationTarget{}, "");
  EXPECT_EQ(text("parkedOverlayTitle"), "Dictating in Target App");
  EXPECT_EQ(lines, (Strings{"PARKED OVERLAY: show session=" + session(1).rawValue.uuidString(), "PARKED OVERLAY: hide",
                            "PARKED OVERLAY: show session=" + session(2).rawValue.uuidString()}));
  overlay.hide();
  overlay.hide();  // nothing shown: no line
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(overlay.panel(), nullptr);
}

// The program's name and the transcript lose letters, whole in their tooltips; "Dictating in" stays.
TEST_F(ParkedOverlayTest, LongTextsAreCut) {
  const std::string longName(120, 'N');
  std::string words;
  for (int i = 0; i < 80; ++i) words += "dictation ";
  overlay.show(session(1), DictationTarget{42, std::nullopt, longName}, words);
  const QString title = text("parkedOverlayTitle");
  EXPECT_TRUE(title.startsWith("Dictating in NNN") && title.endsWith(QChar(0x2026))) << title.toStdString();
  EXPECT_EQ(kit::find<QLabel>(*overlay.panel(), "parkedOverlayTitle")->toolTip().toStdString(), "Dictating in " + longName);
  EXPECT_LE(QFontMetrics(kit::find<QLabel>(*overlay.panel(), "parkedOverlayTitle")->font()).horizontalAdvance(title), 420 - 28 - 28 - 12);
  auto* transcript = kit::find<QLabel>(*overlay.panel(), "parkedOverlayTranscript");
  EXPECT_TRUE(transcript->text().endsWith(QChar(0x2026)));
  EXPECT_EQ(transcript->toolTip().toStdString(), words);
  EXPECT_LT(transcript->text().size(), static_cast<int>(words.size()) / 2);
  const int lineHeight = QFontMetrics(transcript->font()).lineSpacing();
  EXPECT_LE(transcript->heightForWidth(420 - 28 - 28 - 12), 2 * lineHeight + 2);
  kit::snapshot(*overlay.panel(), "indicator", "parked_long");
}

}  // namespace
}  // namespace tamsel::app::indicator
