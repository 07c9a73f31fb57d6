// The consent sheet in its three modes: own first paragraph, the shared server care line, captions
// promised only when streaming from the server, the compatibility title and button, the callbacks,
// and a small sheet scrolling its paragraphs while the title and buttons stay.
#include "player/chrome/cast_consent_view.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"

namespace tamsel::player::chrome {
namespace {

namespace kit = platform::ui::testing;
struct CastConsentTest : kit::ViewTest {};

TEST_F(CastConsentTest, EachModeItsTextsAndButtons) {
  using M = AirPlayConsentMode;
  const auto local = CastConsentTexts::of(M::local), streaming = CastConsentTexts::of(M::serverStreaming),
             compat = CastConsentTexts::of(M::serverCompatibility);
  EXPECT_NE(local.delivery, streaming.delivery);
  EXPECT_NE(streaming.delivery, compat.delivery);
  EXPECT_EQ(streaming.care, compat.care);
  EXPECT_NE(local.care, streaming.care);
  EXPECT_EQ(local.captions, compat.captions);
  EXPECT_NE(streaming.captions.find("shared with your receiver"), std::string_view::npos);
  EXPECT_EQ(local.title, "Cast");
  EXPECT_EQ(streaming.proceed, "Continue");
  EXPECT_EQ(compat.title, "Use cast compatibility mode?");
  EXPECT_EQ(compat.proceed, "Use Compatibility Mode");

  int proceeded = 0, cancelled = 0;
  AirPlayConsentView view(M::serverCompatibility, [&] { ++proceeded; }, [&] { ++cancelled; });
  brand::brandPage(view);  // as the player's sheet shows it, on the brand's dark palette
  const QSize fitted = view.fittedSize();
  EXPECT_EQ(fitted.width(), AirPlayConsentView::sheetSize.width());
  EXPECT_LT(fitted.height(), AirPlayConsentView::sheetSize.height());  // no empty space below the texts
  view.resize(fitted);
  view.show();
  kit::settle();
  EXPECT_EQ(kit::find<QScrollArea>(view, "consentScroll")->verticalScrollBar()->maximum(), 0);  // and nothing cut
  EXPECT_EQ(kit::find<QLabel>(view, "consentTitle")->text(), "Use cast compatibility mode?");
  auto* proceed = kit::find<QPushButton>(view, "consentProceed");
  EXPECT_EQ(proceed->text(), "Use Compatibility Mode");
  EXPECT_TRUE(proceed->isEnabled());
  kit::click(*proceed);
  kit::click(*kit::find<QPushButton>(view, "consentCancel"));
  EXPECT_EQ(proceeded, 1);
  EXPECT_EQ(cancelled, 1);
  kit::snapshot(view, "player_chrome", "cast_consent");

  AirPlayConsentView small(M::serverStreaming, {}, {});
  small.resize(480, 200);
  small.show();
  kit::settle();
  EXPECT_GT(kit::find<QScrollArea>(small, "consentScroll")->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(kit::isShown(*kit::find(small, "consentTitle")));
  EXPECT_TRUE(kit::isShown(*kit::find(small, "consentProceed")));
}

}  // namespace
}  // namespace tamsel::player::chrome
