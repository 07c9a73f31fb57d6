// The settings' model downloads as pack activity: reported while one runs, cleared once it ends.
#include "app/app/model_download_activity.h"

#include <gtest/gtest.h>

#include <mutex>

#include "app/runtime/tests/runtime_test_support.h"
#include "platform/async/continuation.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

using Fetched = std::expected<std::filesystem::path, platform::hub::HubError>;
using engine::adapter::PackActivity;

platform::async::Async<std::expected<std::string, std::string>> ok() { co_return "ok"; }

TEST(ModelDownloadActivity, ReportedWhileADownloadRunsAndClearedAfter) {
  testing::DrivenMain driven;
  platform::testing::TempFolder folder("model-download-activity");
  std::mutex mutex;
  platform::hub::HubCallbacks callbacks;
  std::optional<platform::async::CheckedContinuation<Fetched>> pending;
  auto fetch = [&](std::string, platform::hub::HubCallbacks given) -> platform::async::Async<Fetched> {
    {
      std::lock_guard lock(mutex);
      callbacks = std::move(given);
    }
    auto waiting = platform::async::withCheckedContinuation<Fetched>([&](platform::async::CheckedContinuation<Fetched> c) {
      std::lock_guard lock(mutex);
      pending.emplace(std::move(c));
    });
    co_return co_await waiting;
  };
  ModelDownloads downloads({.main = driven.main.executor(),
                            .fetch = fetch,
                            .cache = platform::hub::HubCache(folder.path() / "hub"),
                            .prepare = [](std::filesystem::path) { return ok(); }});
  std::vector<std::optional<PackActivity>> reports;
  reportModelDownloadActivity(downloads, [&](std::optional<PackActivity> activity) { reports.push_back(std::move(activity)); });

  downloads.download("Qwen/Qwen3-ASR-0.6B");
  ASSERT_TRUE(driven.main.runUntil([&] {
    std::lock_guard lock(mutex);
    return pending.has_value();
  }));
  callbacks.progress({.done = 40, .total = 100, .file = "model.safetensors"});
  callbacks.waiting(true);
  ASSERT_TRUE(driven.main.runUntil([&] { return reports.size() == 3; })) << reports.size();
  EXPECT_EQ(reports[0], (PackActivity{"Qwen3-ASR-0.6B", PackActivity::Downloading{0}}));
  EXPECT_EQ(reports[1], (PackActivity{"Qwen3-ASR-0.6B", PackActivity::Downloading{0.4}}));
  EXPECT_EQ(reports[2], (PackActivity{"Qwen3-ASR-0.6B", PackActivity::WaitingForNetwork{0.4}}));
  EXPECT_EQ(reports[2]->line(), "Waiting for the network · 40%");

  {
    std::lock_guard lock(mutex);
    pending->resume(std::unexpected(platform::hub::HubError{.kind = platform::hub::HubErrorKind::refused, .status = 403}));
    pending.reset();
  }
  ASSERT_TRUE(driven.main.runUntil([&] { return reports.size() == 4; }));
  EXPECT_EQ(reports[3], std::nullopt);

  // Downloaded: its pack is made, then nothing runs.
  downloads.download("Qwen/Qwen3-ASR-0.6B");
  ASSERT_TRUE(driven.main.runUntil([&] {
    std::lock_guard lock(mutex);
    return pending.has_value();
  }));
  {
    std::lock_guard lock(mutex);
    pending->resume(folder.path());
    pending.reset();
  }
  ASSERT_TRUE(driven.main.runUntil([&] { return reports.size() == 7; })) << reports.size();
  EXPECT_EQ(reports[5], (PackActivity{"Qwen3-ASR-0.6B", PackActivity::Notice{"Making a pack of Qwen3-ASR-0.6B…"}}));
  EXPECT_EQ(reports[5]->line(), "Making a pack of Qwen3-ASR-0.6B…");
  EXPECT_EQ(reports[6], std::nullopt);
}

}  // namespace
}  // namespace tamsel::app
