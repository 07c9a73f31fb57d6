// The report window's controls: their sizes, colours by state and clicks, with a snapshot of each.
#include <gtest/gtest.h>
#include <QLabel>
#include <QSignalSpy>

#include "app/reports/views/report_controls.h"
#include "app/views/kit/palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::reports_views {
namespace {

namespace ui = platform::ui::testing;
using views::Ov;

struct ReportControlsTest : ui::ViewTest {};

TEST_F(ReportControlsTest, KeyHintIsASquareForOneLetterAndWidensForMore) {
  KeyHint x("X"), longer("Return");
  EXPECT_EQ(x.sizeHint(), QSize(18, 18));
  EXPECT_GT(longer.sizeHint().width(), 18);
  EXPECT_EQ(longer.sizeHint().height(), 18);
  x.resize(x.sizeHint());
  ui::snapshot(x, "report_window", "key_hint");
}

TEST_F(ReportControlsTest, BigKeycapUpAndDown) {
  for (auto key : common::allDictationKeys) {
    BigKeycap cap(key, false);
    EXPECT_FALSE(BigKeycap::caption(key).isEmpty());
    EXPECT_TRUE(cap.accessibleName().startsWith("Hold ")) << cap.accessibleName().toStdString();
  }
  EXPECT_EQ(BigKeycap::caption(common::DictationKey::rightCommand), "Super");
  EXPECT_EQ(BigKeycap::caption(common::DictationKey::rightOption), "AltGr");
  BigKeycap cap(common::DictationKey::rightOption, false);
  EXPECT_EQ(cap.accessibleName(), "Hold AltGr to dictate");
  EXPECT_EQ(cap.faceColour(), Ov::sheet().resolve(cap));
  EXPECT_EQ(cap.contentColour(), Ov::secondary().resolve(cap));
  EXPECT_GT(cap.shadowColour().alpha(), 0);
  EXPECT_EQ(cap.faceTop(), 0);
  ui::snapshot(cap, "report_window", "big_keycap_up");
  cap.setDown(true);
  EXPECT_EQ(cap.faceColour(), Ov::inkSolid().resolve(cap));
  EXPECT_EQ(cap.contentColour(), Ov::onInk().resolve(cap));
  EXPECT_EQ(cap.shadowColour().alpha(), 0);
  EXPECT_EQ(cap.faceTop(), 2) << "a held key sits where its shadow was";
  ui::snapshot(cap, "report_window", "big_keycap_down");
}

TEST_F(ReportControlsTest, PrimaryButtonGreyedAndDeafWhenNotEnabled) {
  int pressed = 0;
  PrimaryButton button("Send report", false, [&] { ++pressed; });
  button.resize(456, 40);
  button.show();
  ui::click(button);
  EXPECT_EQ(pressed, 0);
  EXPECT_EQ(button.fillColour(), Ov::ink(0.08).resolve(button));
  EXPECT_EQ(button.textColour(), Ov::ink(0.35).resolve(button));
  ui::snapshot(button, "report_window", "primary_button_disabled");
  button.set("Send report", true);
  ui::click(button);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(button.fillColour(), Ov::inkSolid().resolve(button));
  EXPECT_EQ(button.height(), 40);
  ui::snapshot(button, "report_window", "primary_button");
}

TEST_F(ReportControlsTest, OfferBoxWithAndWithoutItsButton) {
  OfferBox plain(emphasised("Deutsch") + " is one of your languages now.", std::nullopt, true, [] {});
  EXPECT_EQ(plain.button(), nullptr);
  EXPECT_EQ(plain.label().text(), "<span style=\"font-weight:600\">Deutsch</span> is one of your languages now.");
  EXPECT_GE(plain.minimumHeight(), 48);
  int performed = 0;
  OfferBox offer(emphasised("<Tamsel>") + " isn’t in your vocabulary yet.", QString("Add to vocabulary"), false, [&] { ++performed; });
  ASSERT_NE(offer.button(), nullptr);
  EXPECT_TRUE(offer.label().text().startsWith("<span style=\"font-weight:600\">&lt;Tamsel&gt;</span>"));
  // As tall as its wrapped sentence needs at the pane's width, as the pane's column makes it.
  offer.resize(456, std::max(48, offer.heightForWidth(456)));
  EXPECT_GT(offer.height(), 48) << "the sentence wraps beside the button";
  offer.show();
  ui::click(*offer.button());
  EXPECT_EQ(performed, 1);
  EXPECT_EQ(offer.button()->height(), 28);
  ui::snapshot(offer, "report_window", "offer_box");
  plain.resize(456, std::max(48, plain.heightForWidth(456)));
  ui::snapshot(plain, "report_window", "offer_box_plain");
}

}  // namespace
}  // namespace tamsel::app::reports_views
