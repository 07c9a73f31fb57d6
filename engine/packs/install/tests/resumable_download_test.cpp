#include "engine/packs/install/resumable_download.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/packs/install/whole_download.h"
#include "engine/packs/registry/testing/model_host.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::MLXPackStore {
namespace {

using namespace std::chrono_literals;
using testing::TestModelHost;

class ResumableDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content.resize((4 << 20) + 1234);
    for (size_t i = 0; i < content.size(); ++i) content[i] = char((i * 7919) >> 5);
    host.put("/f.bin", content);
  }

  Artifact artifact(int64_t size = -1) const {
    return {"f.bin", std::nullopt, size < 0 ? int64_t(content.size()) : size, testing::sha256Text(content)};
  }
  void partialOf(size_t bytes) { testing::writeAll(partial, std::string_view(content).substr(0, bytes)); }
  std::string partialText() const { return testing::readAll(partial); }

  struct Calls {
    std::mutex mutex;
    std::vector<std::string> events;  // "wait", "go", and "written N"
    std::vector<std::string> list() {
      std::lock_guard lock(mutex);
      return events;
    }
  };
  std::expected<void, Error> download(std::string query, Artifact what, Calls& calls) {
    WaitingCallback waiting = [&calls](bool on) {
      std::lock_guard lock(calls.mutex);
      calls.events.push_back(on ? "wait" : "go");
    };
    WrittenCallback written = [&calls](int64_t n) {
      std::lock_guard lock(calls.mutex);
      if (calls.events.empty() || calls.events.back() != "written " + std::to_string(n))
        calls.events.push_back("written " + std::to_string(n));
    };
    return testing::drive(resumableDownload(host.network(), what, host.url("/f.bin" + query), partial, waiting, written),
                          host.clock(), 1s);
  }
  std::expected<void, Error> download(std::string query = "") {
    Calls calls;
    return download(std::move(query), artifact(), calls);
  }
  // The Range header of each request, "" when it had none.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& line : host.requests()) {
      std::string range;
      const auto request = nlohmann::json::parse(line);
      for (const auto& header : request["headers"])
        if (header[0] == "Range") range = header[1];
      out.push_back(range);
    }
    return out;
  }
  std::vector<std::string> pauses() const {
    std::vector<std::string> out;
    for (const auto& line : host.logLines())
      if (auto at = line.find("again in "); at != std::string::npos) out.push_back(line.substr(at + 9));
    return out;
  }

  platform::testing::TempFolder folder{"resumable"};
  TestModelHost host{folder.path()};
  std::string content;
  std::filesystem::path partial = folder.path() / "partial" / "f.bin";
};

TEST_F(ResumableDownloadTest, AFreshTransferFetchesTheWholeFile) {
  std::filesystem::create_directories(partial.parent_path());
  Calls calls;
  ASSERT_TRUE(download("", artifact(), calls));
  EXPECT_EQ(partialText(), content);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});
  const auto events = calls.list();
  EXPECT_EQ(events.front(), "go");
  EXPECT_EQ(events.at(1), "written 0");
  EXPECT_EQ(events.back(), "written " + std::to_string(content.size()));
}

// What the server answers to a resumed transfer, and what becomes of the partial file.
TEST_F(ResumableDownloadTest, ServerAnswersToARangeRequest) {
  const size_t held = 3 << 20;
  const std::string url = host.url("/f.bin");
  struct Case {
    const char* what;
    std::string query;
    std::string failure;  // empty: the file completes
    std::vector<std::string> pauses;
  } cases[] = {
      {"206 from the right byte", "", "", {}},
      {"206 from another byte", "?range-start=5",
       url + "?range-start=5: asked for bytes from 3145728, got bytes 5-1049814/4195538", {}},
      {"206 without Content-Range", "?no-content-range=1", url + "?no-content-range=1: asked for bytes from 3145728, got no range", {}},
      {"200 ignoring the range", "?ignore-range=1", "", {}},
      {"503 three times", "?status=503&times=3", "", {"1 s", "2 s", "4 s"}},
      {"429 once", "?status=429&times=1", "", {"1 s"}},
      {"a dropped connection", "?cut=1000&times=1", "", {"1 s"}},
      {"404", "?status=404", url + "?status=404: HTTP 404", {}},
      {"204", "?status=204", url + "?status=204: HTTP 204", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    partialOf(held);
    host.clearLog();
    const auto before = host.requests().size();
    Calls calls;
    const auto result = download(c.query, artifact(), calls);
    EXPECT_EQ(result ? std::string() : description(result.error()), c.failure);
    EXPECT_EQ(pauses(), c.pauses);
    if (c.failure.empty()) {
      EXPECT_EQ(partialText(), content);
    } else {
      EXPECT_EQ(partialText(), content.substr(0, held)) << "a failure keeps what the file held";
    }
    const auto asked = ranges();
    EXPECT_EQ(asked.at(before), "bytes=3145728-") << host.requests().at(before);
    EXPECT_TRUE(host.logged("PACK f.bin: resuming at 3 of 4 MB"));
    const auto events = calls.list();
    EXPECT_EQ(std::ranges::count(events, "wait"), long(c.pauses.size()));
    if (c.failure.empty()) {
      EXPECT_EQ(std::ranges::count(events, "go"), c.query.starts_with("?cut") ? 2 : 1);
    }
  }
}

TEST_F(ResumableDownloadTest, AWholeFileAnswerStartsTheFileAgain) {
  partialOf(3 << 20);
  Calls calls;
  ASSERT_TRUE(download("?ignore-range=1", artifact(), calls));
  EXPECT_EQ(partialText(), content);
  EXPECT_TRUE(host.logged("PACK f.bin: asked from 3 MB, the server sent the whole file"));
  EXPECT_EQ(calls.list().at(1), "written 0") << "told the file starts again";
}

TEST_F(ResumableDownloadTest, AnAttemptThatAddedBytesPausesOneSecondAgain) {
  partialOf(1000);
  // Refused twice: pauses 1, 2. Cut after some bytes: pause 1, since the attempt made progress.
  ASSERT_TRUE(download("?status=503&times=2"));
  EXPECT_EQ(pauses(), (std::vector<std::string>{"1 s", "2 s"}));
  host.clearLog();
  partialOf(1000);
  ASSERT_TRUE(download("?cut=5000&times=1"));
  EXPECT_EQ(pauses(), std::vector<std::string>{"1 s"});
  EXPECT_TRUE(host.logged("PACK f.bin: NSURLError -1005 at 0 of 4 MB; waiting for the network, again in 1 s"));
}

TEST_F(ResumableDownloadTest, SizesDecideBeforeAnyRequest) {
  // Complete from an earlier run: nothing is asked.
  partialOf(content.size());
  Calls calls;
  ASSERT_TRUE(download("", artifact(), calls));
  EXPECT_TRUE(host.requests().empty());
  EXPECT_EQ(calls.list(), std::vector<std::string>{"written " + std::to_string(content.size())});
  EXPECT_TRUE(host.logged("PACK f.bin: complete in .partial from an earlier run"));

  // Larger than the manifest says: deleted, asked for whole.
  testing::writeAll(partial, content + "extra");
  ASSERT_TRUE(download(""));
  EXPECT_EQ(partialText(), content);
  EXPECT_EQ(ranges(), std::vector<std::string>{""});

  // An empty artifact is complete at once, with an empty file to move into place.
  std::filesystem::remove(partial);
  Calls none;
  ASSERT_TRUE(download("", artifact(0), none));
  EXPECT_TRUE(std::filesystem::exists(partial));
  EXPECT_EQ(std::filesystem::file_size(partial), 0u);
  EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(ResumableDownloadTest, ABodyPastTheManifestsSizeOrShortOfItFails) {
  const int64_t smaller = int64_t(content.size()) - 100;
  std::filesystem::create_directories(partial.parent_path());
  Calls calls;
  auto longer = download("", artifact(smaller), calls);
  ASSERT_FALSE(longer);
  EXPECT_TRUE(description(longer.error()).starts_with("f.bin: ")) << description(longer.error());
  EXPECT_TRUE(description(longer.error()).ends_with(" bytes, more than the manifest's " + std::to_string(smaller)));
  const std::string kept = partialText();
  EXPECT_LE(int64_t(kept.size()), smaller);
  EXPECT_EQ(kept, content.substr(0, kept.size())) << "only the bytes before the limit";
  EXPECT_TRUE(pauses().empty());

  std::filesystem::remove(partial);
  const int64_t larger = int64_t(content.size()) + 100;
  auto shorter = download("", artifact(larger), calls);
  ASSERT_FALSE(shorter);
  EXPECT_EQ(description(shorter.error()), "f.bin: the transfer ended at " + std::to_string(content.size()) + " of " +
                                              std::to_string(larger) + " bytes");
  EXPECT_TRUE(pauses().empty());
}

TEST_F(ResumableDownloadTest, CancellingDuringAPauseEndsTheCall) {
  partialOf(10);
  WrittenCallback written = [](int64_t) {};
  auto task = platform::async::spawn(platform::async::Executor::pool(),
                                     resumableDownload(host.network(), artifact(), host.url("/f.bin?status=503"), partial,
                                                       {}, written));
  while (host.clock().pendingWakes() == 0) std::this_thread::yield();
  task.cancel();
  auto result = task.wait();
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<platform::async::CancellationError>(result.error()));
  EXPECT_EQ(partialText(), content.substr(0, 10));
}

TEST(PackStoreErrors, WhatIsWorthWaitingOut) {
  using K = platform::HttpErrorKind;
  EXPECT_TRUE(waitsForNetwork(ServerUnavailable{"u", 503}));
  for (K kind : {K::networkConnectionLost, K::timedOut, K::notConnectedToInternet, K::cannotConnectToHost,
                 K::cannotFindHost, K::secureConnectionFailed})
    EXPECT_TRUE(waitsForNetwork(platform::HttpError{kind, ""})) << int(kind);
  for (K kind : {K::cancelled, K::badURL, K::serverCertificateUntrusted, K::dataLengthExceedsMaximum})
    EXPECT_FALSE(waitsForNetwork(platform::HttpError{kind, ""})) << int(kind);
  EXPECT_FALSE(waitsForNetwork(Failure::artifact("x")));
  EXPECT_FALSE(waitsForNetwork(platform::async::CancellationError{}));
  EXPECT_EQ(describe(platform::HttpError{K::timedOut, "slow"}), "NSURLError -1001");
  EXPECT_EQ(describe(ServerUnavailable{"https://h/x", 503}), "https://h/x: HTTP 503");
  Progress tally(3);
  EXPECT_EQ(tally.set(0, 5), 5);
  EXPECT_EQ(tally.set(2, 7), 12);
  EXPECT_EQ(tally.set(0, 1), 8);
}

TEST_F(ResumableDownloadTest, AWholeFileDownloadReplacesTheDestinationOnlyWhenItArrivedWhole) {
  const auto to = folder.path() / "adapter.bin";
  testing::writeAll(to, "old");
  WrittenCallback ignore = [](int64_t) {};
  const auto get = [&](std::string query, int64_t expected) {
    return testing::run(MLXPackStore::download(host.network(), host.url("/f.bin" + query), expected, to, ignore));
  };
  auto missing = get("?status=404", int64_t(content.size()));
  EXPECT_EQ(missing ? "" : description(missing.error()), host.url("/f.bin?status=404") + ": HTTP 404");
  auto tooLong = get("", 1000);
  EXPECT_EQ(tooLong ? "" : description(tooLong.error()).substr(0, 12), "adapter.bin:");
  auto cut = get("?cut=100", int64_t(content.size()));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(std::holds_alternative<platform::HttpError>(cut.error()));
  EXPECT_EQ(testing::readAll(to), "old");
  ASSERT_TRUE(get("", int64_t(content.size())));
  EXPECT_EQ(testing::readAll(to), content);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_EQ(entry.path().string().find(".download-"), std::string::npos) << "no temporary file is left";
}

}  // namespace
}  // namespace tamsel::engine::MLXPackStore
