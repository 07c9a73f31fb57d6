// The caret-sources probe over an offscreen main window with a Scratchpad, and the desktop's
// Accessibility interface of the in-memory desktop for source (d).
#include <gtest/gtest.h>

#include <regex>

#include <QVBoxLayout>

#include "app/main_window/own_text_view.h"
#include "app/main_window/sealed_text_view.h"
#include "app/snapshots/caret_sources.h"
#include "platform/accessibility/accessibility_memory.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots {
namespace {

namespace kit = platform::ui::testing;

TEST(CaretSources, RectangleText) {
  EXPECT_EQ(rectText(QRectF(12.5, 100.7, 30, 17.5)), "100…118 x=12");
  EXPECT_EQ(rectText(QRectF(-3.7, -10.2, 1, 5)), "-10…-5 x=-3");
}

struct Window {
  QWidget top;
  main_window::SealedTextView* view = nullptr;
  Window() {
    auto* column = new QVBoxLayout(&top);
    auto* inner = new QWidget(&top);
    column->addWidget(inner);
    view = new main_window::SealedTextView(inner);
    (new QVBoxLayout(inner))->addWidget(view);
    top.setObjectName("tamsel-main-1");
    top.resize(400, 300);
  }
};

TEST(CaretSources, AppendsOneLinePerRequestAndSaysWhenNoScratchpadShows) {
  kit::app();
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::sim::DeskWorld world{clock};
  // This process as the desktop sees it: an application whose focused field answers bounds.
  const auto self = world.launchApplication("org.tamsel.test", "Tamsel");
  const auto deskWindow = *world.addWindow(self, "Tamsel", {0, 0, 400, 300});
  platform::accessibility::AccessibilityMemory ax{world, self};
  platform::testing::TempFolder folder("caret-sources");
  const auto file = folder.path() / "caret.txt";

  Window window;
  probeCaretSources(ax, file, QTime(14, 5, 9));
  EXPECT_EQ(platform::readFileText(file, platform::file_limits::table).value_or(""), "no visible Scratchpad\n") << "a hidden window";
  std::filesystem::remove(file);
  window.top.show();
  kit::settle();

  // Empty: the first line's box, and no focused element for (d).
  probeCaretSources(ax, file, QTime(14, 5, 9));
  const std::regex shape(R"(^\S.* display=\S* -?\d+,-?\d+ \d+x\d+ @\d+x len=(\d+) \| \(a\) truth=(-?\d+)…(-?\d+) x=-?\d+ )"
                         R"(\| \(b\) firstRect=-?\d+…-?\d+ x=-?\d+ \| \(c\) accessibilityFrame=-?\d+…-?\d+ x=-?\d+ \| \(d\) (.*)$)");
  auto lines = [&] {
    std::vector<std::string> out;
    std::string text = platform::readFileText(file, platform::file_limits::table).value_or("");
    for (std::size_t at = 0; at < text.size();) {
      auto end = text.find('\n', at);
      out.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  auto first = lines();
  ASSERT_EQ(first.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first[0], match, shape)) << first[0];
  EXPECT_EQ(match[1], "0");
  EXPECT_EQ(match[4], "ax=unavailable");

  // With text and a focused field: a second line, and the layout's line box holds the caret that
  // the indicator's own-view reader finds (an independent path through the view).
  window.view->setString("Hello there, this is the Scratchpad");
  window.view->moveCursor(QTextCursor::End);
  const auto field = *world.addField(deskWindow, {.value = u"Hello there, this is the Scratchpad", .frame = {20, 30, 300, 24}});
  world.focusField(field);
  kit::settle();
  probeCaretSources(ax, file, QTime(14, 5, 10));
  auto second = lines();
  ASSERT_EQ(second.size(), 2u);
  ASSERT_TRUE(std::regex_match(second[1], match, shape)) << second[1];
  EXPECT_EQ(match[1], "35");
  EXPECT_TRUE(match[4].str().starts_with("axRawCG=")) << match[4];
  const auto caret = main_window::ownTextViewGeometry(*window.view)->caret;
  EXPECT_LE(std::stoi(match[2]), static_cast<int>(caret.y) + 1);
  EXPECT_GE(std::stoi(match[3]) + 1, static_cast<int>(caret.y + caret.height) - 1);
}

TEST(CaretSources, FindsTheScratchpadDepthFirst) {
  kit::app();
  Window window;
  EXPECT_EQ(findScratchpad(&window.top), window.view);
  EXPECT_EQ(findScratchpad(window.view), window.view);
  QWidget empty;
  EXPECT_EQ(findScratchpad(&empty), nullptr);
  EXPECT_EQ(findScratchpad(nullptr), nullptr);
}

}  // namespace
}  // namespace tamsel::app::snapshots
