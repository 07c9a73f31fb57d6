#include "platform/http/http_tasks.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/async/continuation.h"
#include "platform/async/task.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform {
namespace {

using testing::HttpsTestServer;
using testing::TempFolder;

class HttpTasksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loopback only: no proxy from the environment may sit between the tests and their server.
    setenv("NO_PROXY", "*", 1);
    setenv("no_proxy", "*", 1);
    folder_ = new TempFolder("http-tasks");
    std::filesystem::create_directories(folder_->path() / "files");
    std::filesystem::create_directories(folder_->path() / "server");
    std::ofstream(folder_->path() / "files" / "hello.txt") << "hello, world\n";
    std::ofstream(folder_->path() / "files" / "big.bin") << std::string(1 << 20, 'x');
    HttpsTestServer::Options options;
    options.root = folder_->path() / "files";
    options.folder = folder_->path() / "server";
    server_ = new HttpsTestServer(options);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete folder_;
  }
  static HttpRequest get(std::string_view path) {
    HttpRequest request;
    request.url = server_->url(path);
    request.caFile = server_->caFile();
    return request;
  }

  static TempFolder* folder_;
  static HttpsTestServer* server_;
  ManualClock clock_;
  HttpClient client_{clock_};
};

TempFolder* HttpTasksTest::folder_ = nullptr;
HttpsTestServer* HttpTasksTest::server_ = nullptr;

TEST_F(HttpTasksTest, AFetchIsAwaitedInsideATask) {
  auto task = async::spawn(async::Executor::pool(), fetch(client_, get("/hello.txt")));
  const auto answer = task.wait();
  ASSERT_TRUE(answer) << answer.error().description();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), "hello, world\n");
}

// Cancelling the task stops a transfer that would otherwise stall for ever, whether the task is
// cancelled while the transfer runs or before it has started.
TEST_F(HttpTasksTest, CancellingTheTaskStopsItsTransfer) {
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "cancelled before the transfer starts" : "cancelled while it runs");
    std::atomic<int> heads{0};
    std::mutex mutex;
    std::condition_variable parked;
    std::optional<async::CheckedContinuation<void>> gate;
    auto body = [&, early]() -> async::Async<std::expected<void, HttpError>> {
      if (early) {
        co_await async::withCheckedContinuation<void>([&](async::CheckedContinuation<void> continuation) {
          std::lock_guard lock(mutex);
          gate.emplace(continuation);
          parked.notify_all();
        });
      }
      co_return co_await stream(
          client_, get("/big.bin?stall=1000"), [&](const HttpResponseHead&) { return ++heads, true; },
          [](std::span<const std::uint8_t>) { return true; });
    };
    auto task = async::spawn(async::Executor::pool(), body);
    if (early) {
      std::unique_lock lock(mutex);
      parked.wait(lock, [&] { return gate.has_value(); });
      task.cancel();
      gate->resume();
    } else {
      while (heads.load() == 0) std::this_thread::yield();
      task.cancel();
    }
    const auto result = task.wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpErrorKind::cancelled);
    if (early) {
      EXPECT_EQ(heads.load(), 0);
    }
  }
}

}  // namespace
}  // namespace tamsel::platform
