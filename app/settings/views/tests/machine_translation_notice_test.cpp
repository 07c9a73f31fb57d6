#include "app/settings/views/machine_translation_notice.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app {
namespace {

namespace kit = platform::ui::testing;

struct MachineTranslationNoticeTest : kit::ViewTest {
  platform::testing::TempFolder temp{"machine-translation-notice"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> standard = *platform::UserDefaults::openIn(temp.path(), "standard", clock);
  common::BundleInfo info{{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "345"}}};
  std::vector<std::string> opened;

  MachineTranslationNoticeTest() {
    std::ofstream(temp.path() / "Localizable.status.json") << R"({"version": 1, "machine": {"de": ["greeting"]}})";
  }
  MachineTranslation translation(const char* language) {
    return MachineTranslation({.bundles = {temp.path()}, .currentLanguage = language, .bundle = &info,
                               .reportAddress = "support@tamsel.org"});
  }
  URLOpener recorder() {
    return [this](const std::string& url) { opened.push_back(url); };
  }
  // Shown as the window would show it: inside a host, which never shows a child the view hid.
  template <class View, class... Arguments>
  View& host(Arguments&&... arguments) {
    auto* window = hosts.emplace_back(std::make_unique<QWidget>()).get();
    auto* layout = new QVBoxLayout(window);
    auto* view = new View(std::forward<Arguments>(arguments)..., window);
    layout->addWidget(view);
    window->resize(520, window->sizeHint().height());
    window->show();
    kit::settle();
    return *view;
  }
  std::vector<std::unique_ptr<QWidget>> hosts;
};

TEST_F(MachineTranslationNoticeTest, TheNoticeShowsOnlyForAMachineTranslatedLanguageAndReports) {
  auto german = translation("de");
  auto& notice = host<MachineTranslationNotice>(german, "Tamsel Player", recorder());
  EXPECT_TRUE(kit::isShown(notice));
  EXPECT_EQ(kit::shownText(*kit::find(notice, "machineTranslation.english")), MachineTranslationNotice::text);
  kit::click(*kit::find<QPushButton>(notice, "machineTranslation.report"));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].starts_with("mailto:support@tamsel.org?subject=Translation%20problem%20%28de%2C%20Tamsel%20Player%29"))
      << opened[0];
  kit::snapshot(notice, "machine_translation", "notice");

  auto french = translation("fr");
  EXPECT_FALSE(kit::isShown(host<MachineTranslationNotice>(french, "Tamsel", recorder())));
}

TEST_F(MachineTranslationNoticeTest, ADismissedBannerStaysAwayInItsLanguageOnly) {
  auto german = translation("de");
  auto& banner = host<MachineTranslationBanner>(german, "Tamsel", *standard, recorder());
  ASSERT_TRUE(kit::isShown(banner));
  kit::snapshot(banner, "machine_translation", "banner");
  auto* dismiss = kit::find<QPushButton>(banner, "machineTranslation.dismiss");
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->accessibleName(), "Dismiss");
  kit::click(*dismiss);
  kit::settle();
  EXPECT_FALSE(kit::isShown(banner));
  EXPECT_TRUE(standard->boolForKey("machineTranslationNoticeSeen.de"));

  // A new banner in German stays hidden; in another machine-translated language it shows again.
  EXPECT_FALSE(kit::isShown(host<MachineTranslationBanner>(german, "Tamsel", *standard, recorder())));
  std::ofstream(temp.path() / "More.status.json") << R"({"version": 1, "machine": {"fr": ["greeting"]}})";
  auto french = translation("fr");
  EXPECT_TRUE(kit::isShown(host<MachineTranslationBanner>(french, "Tamsel", *standard, recorder())));
}

}  // namespace
}  // namespace tamsel::app
