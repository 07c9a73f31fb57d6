#include "tab-captions/tab_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/temp_folder.h"

namespace tamsel::tab_captions {
namespace {

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

unsigned modeOf(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status.st_mode & 0777;
}

TEST(TabTraceEvent, WritesSortedFlatKeysAndReadsThemBack) {
  const trace::Run withVideo{1, 1000, MediaReason::tick, "v/1", false};
  const std::string line = encodeTraceEvent(withVideo).value();
  EXPECT_EQ(line, R"({"ad":false,"reason":"tick","run":1,"type":"run","videoId":"v/1","wall":1000})");
  EXPECT_EQ(encodeTraceEvent(trace::Run{2, 5, MediaReason::seek, {}, true}).value(),
            R"({"ad":true,"reason":"seek","run":2,"type":"run","wall":5})");
  const auto translation = nlohmann::json::parse(
      encodeTraceEvent(trace::Translation{1, 1, 3, "Hallo", 5, "German", 2, 10, 4.5, 11}).value());
  EXPECT_EQ(translation["count"], 2);
  EXPECT_FALSE(translation.contains("cuts"));

  const TabTraceEvent events[] = {
      withVideo,
      trace::PCM{1, 16000, 2000.5, 160, 2001},
      trace::Media{MediaSample{10, MediaReason::rate, std::nullopt, 3, true, 2, false}},
      trace::Live{1, 2, 3, "language English hello", "hello", 100, 12.25, 101},
      trace::Segment{1, 4, 1.5, 3.5, 900, 2900, "language English", "a/b", {WireCue{1.5, 3.5, {"a/b"}, std::nullopt}}, 3000},
      trace::Shown{ShownAck{ShownAck::Kind::translation, 1, 2, 50, 3}, 51},
      trace::Config{TabConfig{"fr", {}, {TabLane::live}}, TabConfig{{}, "en", {}}},
  };
  for (const auto& event : events) {
    const std::string text = encodeTraceEvent(event).value();
    EXPECT_EQ(text.find("\\/"), std::string::npos) << text;
    EXPECT_EQ(decodeTraceEvent(text).value(), event) << text;
  }
  const auto null = decodeTraceEvent(R"({"ad":false,"reason":"tick","run":1,"type":"run","videoId":null,"wall":1})");
  EXPECT_EQ(std::get<trace::Run>(null.value()).videoId, std::nullopt);
  EXPECT_FALSE(decodeTraceEvent(R"({"reason":"tick","run":1,"type":"run","wall":1})"));  // no "ad"
  const auto capital = decodeTraceEvent(R"({"ad":false,"reason":"tick","run":1,"type":"Run","wall":1})");
  ASSERT_FALSE(capital);
  EXPECT_TRUE(capital.error().description().ends_with("unknown trace event Run")) << capital.error().description();
}

TEST(TabTrace, WritesEventsAndRunAudioToAPrivateFolder) {
  platform::testing::TempFolder folder("tab-trace");
  const auto directory = folder.path() / "traces" / "today";
  std::mutex mutex;
  std::vector<std::string> errors;
  auto trace = TabTrace::open(directory, [&](std::string_view line) {
    std::lock_guard lock(mutex);
    errors.emplace_back(line);
  });
  ASSERT_TRUE(trace) << trace.error();
  EXPECT_EQ((*trace)->directory(), directory);
  EXPECT_EQ(modeOf(directory), 0700u);
  EXPECT_EQ(modeOf(directory / "events.jsonl"), 0600u);

  std::vector<float> first(160), second(160);
  for (int i = 0; i < 160; ++i) {
    first[i] = static_cast<float>(i) / 160.0f;
    second[i] = -first[i];
  }
  (*trace)->record(trace::Run{3, 1000, MediaReason::tick, {}, false});
  (*trace)->record(trace::Live{3, 1, 1, "x", "", std::nan(""), 1, 2});  // not writable
  (*trace)->audio(3, first);
  (*trace)->audio(3, second);
  (*trace)->record(trace::PCM{3, 160, 1010, 160, 1011});
  (*trace)->flush();

  const auto written = lines(directory / "events.jsonl");
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(std::get<trace::Run>(decodeTraceEvent(written[0]).value()).run, 3);
  EXPECT_EQ(std::get<trace::PCM>(decodeTraceEvent(written[1]).value()).sample, 160);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("trace event: ")) << errors[0];
  }
  const auto audioFile = directory / "run-3.f32";
  ASSERT_EQ(std::filesystem::file_size(audioFile), 1280u);
  EXPECT_EQ(modeOf(audioFile), 0600u);
  std::ifstream in(audioFile, std::ios::binary);
  std::vector<float> samples(320);
  in.read(reinterpret_cast<char*>(samples.data()), 1280);
  EXPECT_EQ(std::vector<float>(samples.begin(), samples.begin() + 160), first);
  EXPECT_EQ(std::vector<float>(samples.begin() + 160, samples.end()), second);

  // A second trace on the folder starts a new events file; its run files are made anew too.
  trace->reset();
  auto again = TabTrace::open(directory);
  ASSERT_TRUE(again);
  (*again)->audio(3, first);
  (*again)->flush();
  EXPECT_TRUE(lines(directory / "events.jsonl").empty());
  EXPECT_EQ(std::filesystem::file_size(audioFile), 640u);
}

// A file that cannot be brought to the disk (here a FIFO in the events file's place, which fsync
// refuses) is named in the error log by the flush; the regular run file is not.
TEST(TabTrace, AFlushThatCannotReachTheDiskIsLogged) {
  platform::testing::TempFolder folder("tab-trace");
  const auto events = folder.path() / "events.jsonl";
  ASSERT_EQ(::mkfifo(events.c_str(), 0600), 0);
  const int reader = ::open(events.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // so the trace's open does not wait
  ASSERT_GE(reader, 0);
  std::mutex mutex;
  std::vector<std::string> errors;
  auto trace = TabTrace::open(folder.path(), [&](std::string_view line) {
    std::lock_guard lock(mutex);
    errors.emplace_back(line);
  });
  ASSERT_TRUE(trace) << trace.error();
  (*trace)->audio(1, std::vector<float>(16, 0.5f));
  (*trace)->flush();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(errors, (std::vector<std::string>{"trace flush: events.jsonl: Invalid argument"}));
  }
  trace->reset();
  ::close(reader);
}

TEST(TabTrace, FailsWhenItsFolderCannotBeMade) {
  platform::testing::TempFolder folder("tab-trace");
  std::ofstream(folder.path() / "file") << "x";
  const auto trace = TabTrace::open(folder.path() / "file" / "trace");
  ASSERT_FALSE(trace);
  EXPECT_TRUE(trace.error().starts_with("trace folder: mkdir ")) << trace.error();
}

}  // namespace
}  // namespace tamsel::tab_captions
