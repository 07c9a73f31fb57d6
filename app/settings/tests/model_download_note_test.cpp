// The resident program's download note: what it writes reads back the same (a private file); a
// malformed or hostile file is an error, never a note; a writer is running only while its pid has the
// start recorded; the publisher follows ModelDownloads from its first byte to its end, and clears a
// note its gone writer left.
#include "app/settings/model_download_note.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app/settings/tests/scripted_hub.h"
#include "platform/async/main_actor.h"
#include "platform/os/process_start.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;
using Phase = ModelDownloadNote::Phase;

ModelDownloadNote ofThisProcess(double fraction = 0.42, Phase phase = Phase::downloading) {
  return {.repo = "Qwen/Qwen3-ASR-0.6B", .fraction = fraction, .phase = phase, .pid = ::getpid(),
          .start = platform::processStart(::getpid()).value()};
}

TEST(ModelDownloadNote, WhatIsWrittenReadsBackFromAPrivateFile) {
  platform::testing::TempFolder folder("download-note");
  const fs::path path = folder.path() / "model-download.json";
  EXPECT_EQ(readModelDownloadNote(path).value(), std::nullopt);  // no file: no download
  for (const auto& note : {ofThisProcess(0), ofThisProcess(0.42, Phase::waitingForNetwork), ofThisProcess(1, Phase::preparing)}) {
    ASSERT_TRUE(writeModelDownloadNote(path, note));
    EXPECT_EQ(readModelDownloadNote(path).value(), std::optional(note));
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  ASSERT_TRUE(writeModelDownloadNote(path, std::nullopt));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(writeModelDownloadNote(path, std::nullopt)) << "removing what is gone is no failure";
}

TEST(ModelDownloadNote, MalformedOrHostileTextIsNoNote) {
  const std::string good = ofThisProcess().text();
  ASSERT_TRUE(ModelDownloadNote::parse(good));
  struct Case {
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases{
      {"", "not JSON"},
      {"[1,2]", "not an object"},
      {"{}", "has 0 fields"},
      {R"({"fraction":0.5,"phase":"downloading","pid":1,"repo":"a","start":1,"x":0})", "has 6 fields"},
      {R"({"fraction":1.5,"phase":"downloading","pid":1,"repo":"a","start":1})", "fraction outside"},
      {R"({"fraction":-0.1,"phase":"downloading","pid":1,"repo":"a","start":1})", "fraction outside"},
      {R"({"fraction":"0.5","phase":"downloading","pid":1,"repo":"a","start":1})", "no fraction"},
      {R"({"fraction":0.5,"phase":"sleeping","pid":1,"repo":"a","start":1})", "unknown phase"},
      {R"({"fraction":0.5,"phase":"downloading","pid":0,"repo":"a","start":1})", "no process id"},
      {R"({"fraction":0.5,"phase":"downloading","pid":-4,"repo":"a","start":1})", "no process id"},
      {R"({"fraction":0.5,"phase":"downloading","pid":99999999999,"repo":"a","start":1})", "no process id"},
      {R"({"fraction":0.5,"phase":"downloading","pid":1.5,"repo":"a","start":1})", "no process id"},
      {R"({"fraction":0.5,"phase":"downloading","pid":1,"repo":"","start":1})", "no model name"},
      {R"({"fraction":0.5,"phase":"downloading","pid":1,"repo":")" + std::string(201, 'a') + R"(","start":1})", "no model name"},
      {R"({"fraction":0.5,"phase":"downloading","pid":1,"repo":"a","start":-1})", "no process start"},
      {good + "x", "not JSON"},
  };
  for (const auto& [text, says] : cases) {
    auto parsed = ModelDownloadNote::parse(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_NE(parsed.error().find(says), std::string::npos) << text << ": " << parsed.error();
  }

  // The file itself: too large, a link in its place (whatever it points at), a folder.
  platform::testing::TempFolder folder("download-note");
  const fs::path path = folder.path() / "model-download.json";
  std::ofstream(path) << std::string(ModelDownloadNote::sizeLimit + 1, ' ');
  EXPECT_FALSE(readModelDownloadNote(path));
  fs::remove(path);
  std::ofstream(folder.path() / "elsewhere") << good;
  fs::create_symlink(folder.path() / "elsewhere", path);
  EXPECT_FALSE(readModelDownloadNote(path));
  fs::remove(path);
  fs::create_directory(path);
  EXPECT_FALSE(readModelDownloadNote(path));
}

TEST(ModelDownloadNote, AWriterRunsWhileItsPidHasTheStartRecorded) {
  auto note = ofThisProcess();
  EXPECT_TRUE(note.writerRuns());
  note.start += 1;  // a later process given the pid
  EXPECT_FALSE(note.writerRuns());
}

struct PublisherTest : ::testing::Test {
  platform::testing::TempFolder folder{"download-note"};
  fs::path path = folder.path() / "model-download.json";
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  testing::ScriptedHub hub;
  std::vector<std::string> logged;

  ModelDownloads::Services services() {
    return {.main = main.executor(),
            .fetch = [this](std::string repo, platform::hub::HubCallbacks callbacks) { return hub.fetch(std::move(repo), std::move(callbacks)); },
            .cache = platform::hub::HubCache(folder.path() / "hub"),
            .prepare = [](fs::path) -> platform::async::Async<std::expected<std::string, std::string>> { co_return "made"; }};
  }
  std::optional<ModelDownloadNote> note() { return readModelDownloadNote(path).value_or(ModelDownloadNote{.repo = "unreadable"}); }
  bool noteIs(const std::function<bool(const std::optional<ModelDownloadNote>&)>& wanted) {
    return main.runUntil([&] { return wanted(note()); });
  }
};

TEST_F(PublisherTest, FollowsTheDownloadToItsEnd) {
  ModelDownloads downloads(services());
  publishModelDownloads(downloads, path, [&](const std::string& line) { logged.push_back(line); });
  EXPECT_FALSE(fs::exists(path));
  downloads.download("Qwen/Qwen3-ASR-0.6B");
  ASSERT_TRUE(main.runUntil([&] { return hub.waiting(); }));
  EXPECT_EQ(note(), std::optional(ofThisProcess(0)));
  hub.callbacks.progress({.done = 420, .total = 1000, .file = "model.safetensors"});
  ASSERT_TRUE(noteIs([](const auto& now) { return now && now->fraction == 0.42; }));
  hub.callbacks.waiting(true);
  ASSERT_TRUE(noteIs([](const auto& now) { return now && now->phase == Phase::waitingForNetwork; }));
  EXPECT_EQ(note()->fraction, 0.42);
  hub.end(std::unexpected(platform::hub::HubError{.kind = platform::hub::HubErrorKind::refused, .repo = "Qwen/Qwen3-ASR-0.6B"}));
  ASSERT_TRUE(noteIs([](const auto& now) { return !now; }));
  EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST_F(PublisherTest, ANoteLeftByAGoneWriterIsClearedAtTheStartAndALiveOnesStays) {
  ModelDownloads downloads(services());
  auto alive = ofThisProcess();
  ASSERT_TRUE(writeModelDownloadNote(path, alive));
  publishModelDownloads(downloads, path, [](const std::string&) {});
  EXPECT_EQ(note(), std::optional(alive));

  auto gone = alive;
  gone.start += 1;
  ASSERT_TRUE(writeModelDownloadNote(path, gone));
  ModelDownloads again(services());
  publishModelDownloads(again, path, [](const std::string&) {});
  EXPECT_FALSE(fs::exists(path));

  std::ofstream(path) << "{not a note";
  ModelDownloads third(services());
  publishModelDownloads(third, path, [](const std::string&) {});
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PublisherTest, AWriteThatFailsIsLogged) {
  ModelDownloads downloads(services());
  publishModelDownloads(downloads, folder.path() / "missing" / "model-download.json",
                        [&](const std::string& line) { logged.push_back(line); });
  downloads.download("Qwen/Qwen3-ASR-0.6B");
  ASSERT_TRUE(main.runUntil([&] { return hub.waiting(); }));
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.front().find("the download note was not written"), std::string::npos) << logged.front();
  hub.end(std::unexpected(platform::hub::HubError{.kind = platform::hub::HubErrorKind::cancelled}));
  ASSERT_TRUE(main.runUntil(
      [&] { return downloads.state("Qwen/Qwen3-ASR-0.6B").kind == ModelDownloads::State::Kind::notDownloaded; }));
}

}  // namespace
}  // namespace tamsel::app
