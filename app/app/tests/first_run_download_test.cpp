// A first start without a model begins the chosen model's download by itself, once; how that download
// ends is logged in words when it does not end in a pack (the hub's or the converter's refusal, the
// user's cancel), so that a first start left without a model says why in the log.
#include "app/app/first_run_download.h"

#include <gtest/gtest.h>

#include "app/settings/tests/scripted_hub.h"
#include "app/state/tests/state_test_support.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using platform::hub::HubError;
using platform::hub::HubErrorKind;

const std::string chosen = "Qwen/Qwen3-ASR-0.6B";

class FirstRunDownloadTest : public testing::StateFixture {
 protected:
  void SetUp() override {
    state = makeState();
    state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  }
  static platform::async::Async<std::expected<std::string, std::string>> refusePack(fs::path folder) {
    co_return std::unexpected("check shapes " + (folder / "config.json").string() + ": the shapes are no pack architecture");
  }
  bool until(const std::function<bool()>& done) { return driven.main.runUntil(done); }

  platform::testing::TempFolder cache{"first-run-download"};
  app::testing::ScriptedHub hub;
  std::shared_ptr<AppState> state;
  std::vector<std::string> lines;
};

TEST_F(FirstRunDownloadTest, AnEndWithoutAPackIsLoggedInWords) {
  const HubError refused{.kind = HubErrorKind::refused, .repo = chosen, .address = "https://huggingface.co", .status = 403};
  struct Case {
    const char* name;
    std::optional<testing::Fetched> end;  // none: the converter refuses the downloaded folder
    std::string line;
  };
  const Case cases[] = {
      {"the pack cannot be made", std::nullopt,
       "MODEL: first start's model " + chosen + " is not ready: check shapes " + (cache.path() / "snapshot" / "config.json").string() +
           ": the shapes are no pack architecture"},
      {"the hub refuses", std::unexpected(refused), "MODEL: first start's model " + chosen + " is not ready: " + refused.userText()},
      {"the user cancels", std::unexpected(HubError{.kind = HubErrorKind::cancelled, .repo = chosen}),
       "MODEL: first start's download of " + chosen + " cancelled by the user"},
  };
  for (const Case& c : cases) {
    lines.clear();
    ModelDownloads own{{.main = driven.main.executor(),
                        .fetch = [this](std::string repo, platform::hub::HubCallbacks callbacks) {
                          return hub.fetch(std::move(repo), std::move(callbacks));
                        },
                        .cache = platform::hub::HubCache(cache.path() / "hub"),
                        .prepare = [](fs::path folder) { return refusePack(std::move(folder)); }}};
    FirstRunDownload first(*state, own, [] { return chosen; }, [this](std::string_view line) { lines.emplace_back(line); });
    ASSERT_TRUE(first.begun()) << c.name;
    ASSERT_TRUE(until([&] { return hub.waiting(); })) << c.name;
    hub.end(c.end ? *c.end : testing::Fetched(cache.path() / "snapshot"));
    ASSERT_TRUE(until([&] { return lines.size() == 2; })) << c.name;
    EXPECT_EQ(lines[0], "MODEL: first start without a model: downloading " + chosen + " from the model hub") << c.name;
    EXPECT_EQ(lines[1], c.line) << c.name;
    driven.main.runUntil([] { return true; });
    EXPECT_EQ(lines.size(), 2u) << c.name << ": said once";
  }
}

}  // namespace
}  // namespace tamsel::app
