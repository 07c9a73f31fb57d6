#pragma once
// Test support: a model hub the test answers, for ModelDownloads' fetch: each fetch waits until the
// test ends it with a folder or a failure; the callbacks it was given drive the progress.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/continuation.h"
#include "platform/http/hub/hub_client.h"

namespace tamsel::app::testing {

using Fetched = std::expected<std::filesystem::path, platform::hub::HubError>;

// A hub the test answers: each fetch waits until the test ends it.
struct ScriptedHub {
  std::mutex mutex;
  std::vector<std::string> asked;
  platform::hub::HubCallbacks callbacks;
  std::optional<platform::async::CheckedContinuation<Fetched>> pending;

  platform::async::Async<Fetched> fetch(std::string repo, platform::hub::HubCallbacks given) {
    {
      std::lock_guard lock(mutex);
      asked.push_back(repo);
      callbacks = std::move(given);
    }
    // Built before the co_await (g++ 12).
    auto waiting = platform::async::withCheckedContinuation<Fetched>([this](platform::async::CheckedContinuation<Fetched> c) {
      std::lock_guard lock(mutex);
      pending.emplace(std::move(c));
    });
    co_return co_await waiting;
  }
  bool waiting() {
    std::lock_guard lock(mutex);
    return pending.has_value();
  }
  void end(Fetched fetched) {
    std::lock_guard lock(mutex);
    pending->resume(std::move(fetched));
    pending.reset();
  }
};

}  // namespace tamsel::app::testing
