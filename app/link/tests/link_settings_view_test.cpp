// The link settings page over a table of service states: which notice, rows, icons and lines show.
#include "app/link/link_settings_view.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/views/kit/palette.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::link_views {
namespace {

namespace kit = platform::ui::testing;
using link::LinkState;
using Entry = link::TamselLinkDirectory::Entry;

link::EndpointID idOf(std::uint8_t seed) { return *link::EndpointID::fromBytes(std::vector<std::uint8_t>(32, seed)); }

const link::EndpointID pixel = idOf(1), tablet = idOf(2), stranger = idOf(3);
const Entry pixelEntry{link::TamselLinkDirectory::Role::phone, pixel, "Pixel 8", "", {}};
const Entry tabletEntry{link::TamselLinkDirectory::Role::phone, tablet, "Tab S9", "", {}};

const QString emptyText = "No phone or tablet with Tamsel in your shared cloud folder yet. Open Tamsel on it once.";

struct Case {
  const char* what;
  LinkState state;
  std::optional<QString> notice;                   // the notice's text, none when no notice shows
  std::vector<std::pair<std::string, QString>> rows;  // symbol and second line of each row, in order
  std::optional<QString> failure, lastSession;
};

QString unavailable(const char* reason) {
  return QString("The shared cloud folder isn't available to this build of Tamsel (%1), so no phone can reach this computer.").arg(reason);
}

struct MacLinkSettingsViewTest : kit::ViewTest {};

TEST_F(MacLinkSettingsViewTest, ShowsTheNoticeRowsAndLinesOfEachState) {
  const std::vector<Case> cases{
      {"no directory, no phones", {.icloudUnavailable = "no entitlement"}, unavailable("no entitlement"), {}, {}, {}},
      {"no directory, phones kept",
       {.icloudPhones = {pixelEntry}, .icloudUnavailable = "locked"},
       unavailable("locked"),
       {{"iphone", "In your shared cloud folder"}},
       {},
       {}},
      {"empty directory", {}, emptyText, {}, {}, {}},
      {"one dictating, one away, a stranger connected",
       {.connected = {{pixel, "Pixel 8 \u00b7 direct 10.0.0.4"}, {stranger, "Unknown \u00b7 relay"}},
        .dictating = {pixel},
        .icloudPhones = {pixelEntry, tabletEntry}},
       std::nullopt,
       {{"waveform", "Pixel 8 \u00b7 direct 10.0.0.4"}, {"iphone", "In your shared cloud folder"}},
       {},
       {}},
      {"connected, not dictating; failure and last session",
       {.connected = {{tablet, "Tab S9 \u00b7 relay"}},
        .lastSession = "2.4 s of audio, finished in 46 ms",
        .failure = "The speech engine is not ready",
        .icloudPhones = {tabletEntry}},
       std::nullopt,
       {{"iphone.radiowaves.left.and.right", "Tab S9 \u00b7 relay"}},
       "The speech engine is not ready",
       "Last phone session: 2.4 s of audio, finished in 46 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MacLinkSettingsView view(c.state);
    view.resize(420, 240);
    view.QWidget::show();
    kit::settle();
    auto notices = kit::findByText(view, emptyText);
    auto* noticeText = kit::find<QLabel>(view, "noticeText");
    if (c.notice) {
      ASSERT_TRUE(noticeText);
      EXPECT_EQ(noticeText->text(), *c.notice);
      // A notice to act on in the accent's deep ink (brown-orange on light, amber on dark); the empty
      // directory's line in grey.
      if (*c.notice == emptyText)
        EXPECT_EQ(kit::colourFamily(noticeText->palette().color(QPalette::WindowText)), kit::ColourFamily::grey);
      else
        EXPECT_EQ(noticeText->palette().color(QPalette::WindowText), views::TamselTheme::accentDeep().resolve(view));
    } else {
      EXPECT_FALSE(noticeText);
    }
    if (c.notice != emptyText) {
      EXPECT_TRUE(notices.empty());
    }

    std::vector<QWidget*> rows;
    for (auto* child : view.findChildren<QWidget*>()) {
      if (child->objectName().startsWith("row:") && kit::isShown(*child)) rows.push_back(child);
    }
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto* icon = kit::find<QLabel>(*rows[i], "icon");
      ASSERT_TRUE(icon);
      EXPECT_EQ(icon->property("symbol").toString().toStdString(), c.rows[i].first);
      EXPECT_FALSE(icon->pixmap().isNull()) << c.rows[i].first;
      EXPECT_EQ(kit::find<QLabel>(*rows[i], "detail")->text(), c.rows[i].second);
    }
    EXPECT_FALSE(kit::find(view, QString::fromStdString("row:" + stranger.hex())));

    auto* failure = kit::find<QLabel>(view, "failure");
    EXPECT_EQ(failure ? std::optional(failure->text()) : std::nullopt, c.failure);
    if (failure) {
      EXPECT_EQ(kit::colourFamily(failure->palette().color(QPalette::WindowText)), kit::ColourFamily::red);
    }
    auto* last = kit::find<QLabel>(view, "lastSession");
    EXPECT_EQ(last ? std::optional(last->text()) : std::nullopt, c.lastSession);
  }
}

TEST_F(MacLinkSettingsViewTest, TheDictatingIconIsGreenAndTheOthersAreNot) {
  LinkState state{.connected = {{pixel, "Pixel 8 \u00b7 direct"}}, .dictating = {pixel},
                     .lastSession = "2.4 s of audio, finished in 46 ms", .failure = "bind: address in use",
                     .icloudPhones = {pixelEntry, tabletEntry}};
  MacLinkSettingsView view(state);
  view.resize(420, 200);
  view.QWidget::show();
  kit::settle();
  const auto family = [&](const link::EndpointID& id) {
    auto* row = kit::find(view, QString::fromStdString("row:" + id.hex()));
    const QImage image = kit::find<QLabel>(*row, "icon")->pixmap().toImage();
    // The darkest-alpha pixel of the symbol carries its colour.
    QColor strongest(0, 0, 0, 0);
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixelColor(x, y).alpha() > strongest.alpha()) strongest = image.pixelColor(x, y);
    return kit::colourFamily(strongest);
  };
  EXPECT_EQ(family(pixel), kit::ColourFamily::green);
  EXPECT_NE(family(tablet), kit::ColourFamily::green);
  const auto path = kit::snapshot(view, "link_settings", "dictating_and_away");
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tamsel::app::link_views
