// The scratchpad probe over an offscreen overview stand-in holding a real Scratchpad text view,
// its waits driven by a manual clock.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "app/main_window/sealed_text_view.h"
#include "app/snapshots/scratchpad_probe.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::snapshots {
namespace {

namespace kit = platform::ui::testing;

class NoDesktop final : public indicator::IndicatorDesktop {
 public:
  std::vector<indicator::IndicatorScreen> screens() const override { return {}; }
  indicator::Point mouseLocation() const override { return {}; }
  std::vector<platform::accessibility::WindowInfo> windowList() const override { return {}; }
  std::optional<std::int32_t> frontmostProcess() override { return std::nullopt; }
};

struct Probe {
  platform::ManualClock clock{platform::Clock::Instant{std::chrono::seconds(300)}};
  platform::MainQueue main;
  NoDesktop desktop;
  indicator::IndicatorPlacement placement{desktop, [] { return true; }};  // the pill drawn
  std::vector<std::string> events;
  std::string scratchpad = "kept text";
  bool withField = true;

  std::string run(const std::filesystem::path& file) {
    bool finished = false;
    ScratchpadProbe::run(
        {.main = main,
         .clock = clock,
         .placement = placement,
         .makeOverview =
             [this] {
               auto* page = new QWidget;
               auto* column = new QVBoxLayout(page);
               if (withField) {
                 auto* view = new main_window::SealedTextView(page);
                 view->setString(QString::fromStdString(scratchpad));
                 view->moveCursor(QTextCursor::End);
                 column->addWidget(view);
               }
               return page;
             },
         .previewLesson = [this] { events.emplace_back("preview"); },
         .stopLesson = [this] { events.emplace_back("stop"); },
         .setScratchpadText = [this](const std::string& text) { events.push_back("text " + text); }},
        file, [&] { finished = true; });
    // Two passes: 1 s for layout and five steps 0.3 s apart each.
    for (int tick = 0; tick < 200 && !finished; ++tick) {
      main.runPending();
      clock.advance(std::chrono::milliseconds(100));
      main.runPending();
    }
    EXPECT_TRUE(finished);
    return platform::readFileText(file, platform::file_limits::table).value_or("");
  }
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(ScratchpadProbe, TypesFiveStepsTwiceAndGivesTheTextBack) {
  kit::app();
  platform::testing::TempFolder folder("scratchpad-probe");
  Probe probe;
  auto lines = linesOf(probe.run(folder.path() / "probe.txt"));
  // Header, five pairs of lines, the resets line; an empty line; the second pass alike.
  ASSERT_EQ(lines.size(), 2 * 12u + 1) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("before the fix: ")) << lines[0];
  EXPECT_EQ(lines[12], "");
  EXPECT_TRUE(lines[13].starts_with("with the fix: ")) << lines[13];
  for (std::size_t pass : {0u, 13u}) {
    for (std::size_t i = 0; i < 5; ++i) {
      const std::string expected(ScratchpadProbe::steps[i]);
      EXPECT_EQ(lines[pass + 1 + 2 * i], "ok   marked=\"" + expected + "\" expected=\"" + expected + "\"");
      EXPECT_TRUE(lines[pass + 2 + 2 * i].starts_with("     anchor x=")) << lines[pass + 2 + 2 * i];
      EXPECT_NE(lines[pass + 2 + 2 * i].find(" below "), std::string::npos) << lines[pass + 2 + 2 * i];
    }
    EXPECT_TRUE(lines[pass + 11].starts_with("resets skipped under marked text: ")) << lines[pass + 11];
  }
  // The last, long step wraps in the 640-point page: it counts as advanced though its x is smaller.
  EXPECT_NE(lines[10].find(" advanced"), std::string::npos) << lines[10];
  EXPECT_FALSE(main_window::SealedTextView::probeOldBehaviour);
  EXPECT_EQ(probe.events, (std::vector<std::string>{"preview", "text kept text", "stop", "preview", "text kept text", "stop"}));
}

TEST(ScratchpadProbe, APassWithoutAScratchpadFailsAtOnce) {
  kit::app();
  platform::testing::TempFolder folder("scratchpad-probe-none");
  Probe probe;
  probe.withField = false;
  EXPECT_EQ(probe.run(folder.path() / "probe.txt"),
            "before the fix: FAIL, no Scratchpad field\n\nwith the fix: FAIL, no Scratchpad field\n");
  EXPECT_EQ(probe.events, (std::vector<std::string>{"preview", "preview"}));
}

}  // namespace
}  // namespace tamsel::app::snapshots
