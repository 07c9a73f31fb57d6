#include "link/server/linked_pcm.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace tamsel::link {
namespace {

using Kind = CaptionLinkError::Kind;
using Report = std::pair<int64_t, int64_t>;  // bytes, read-through

// Samples valued by their index in the source, so that a slice shows where it came from.
std::vector<float> ramp(int64_t from, int64_t count) {
  std::vector<float> samples(static_cast<size_t>(count));
  std::iota(samples.begin(), samples.end(), static_cast<float>(from));
  return samples;
}

struct Buffer {
  Buffer(int64_t count, int64_t base, int64_t end)
      : pcm(count, base, end, [this](int64_t bytes, int64_t through) { reports.emplace_back(bytes, through); }) {}
  std::vector<Report> reports;
  LinkedPCM pcm;
};

TEST(LinkedPCM, ReadsOfArrivedAudio) {
  struct Case {
    std::string name;
    int64_t count, base, end, appended;
    std::vector<std::pair<int64_t, int64_t>> reads;
    std::expected<std::pair<int64_t, int64_t>, std::string> last;  // the last read's first value and length
    std::vector<Report> reports;
  };
  const std::vector<Case> cases{
      {"before the window", 48000, 16000, 48000, 32000, {{0, 20000}},
       std::unexpected("the captioner read 0..<20000 outside the streamed window 16000..<48000"), {}},
      {"past the window", 96000, 16000, 48000, 32000, {{40000, 50000}},
       std::unexpected("the captioner read 40000..<50000 outside the streamed window 16000..<48000"), {}},
      {"empty after clamping, at once", 100, 0, 100, 0, {{200, 300}}, std::pair<int64_t, int64_t>{0, 0}, {}},
      {"clamped into the source", 100, 0, 100, 100, {{-5, 500}}, std::pair<int64_t, int64_t>{0, 100}, {{400, 100}}},
      {"one report for a range read twice", 32000, 0, 32000, 32000, {{0, 16000}, {0, 16000}, {0, 1600}},
       std::pair<int64_t, int64_t>{0, 1600}, {{64000, 16000}}},
      {"only the new part", 32000, 0, 32000, 32000, {{0, 16000}, {8000, 24000}}, std::pair<int64_t, int64_t>{8000, 16000},
       {{64000, 16000}, {32000, 24000}}},
      {"from the base", 48000, 16000, 48000, 32000, {{16000, 17000}}, std::pair<int64_t, int64_t>{16000, 1000}, {{4000, 17000}}},
  };
  for (const auto& c : cases) {
    Buffer buffer(c.count, c.base, c.end);
    ASSERT_TRUE(buffer.pcm.append(ramp(c.base, c.appended))) << c.name;
    std::expected<std::vector<float>, CaptionLinkError> got;
    for (const auto& [from, to] : c.reads) got = buffer.pcm.read(from, to);
    if (c.last) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().text;
      EXPECT_EQ(int64_t(got->size()), c.last->second) << c.name;
      if (!got->empty()) {
        EXPECT_EQ(got->front(), float(c.last->first)) << c.name;
      }
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, Kind::outsideWindow) << c.name;
      EXPECT_EQ(got.error().text, c.last.error()) << c.name;
    }
    EXPECT_EQ(buffer.reports, c.reports) << c.name;
  }
}

TEST(LinkedPCM, StreamingPastTheEndKeepsTheBuffer) {
  LinkedPCM pcm(48000, 16000, 48000);
  ASSERT_TRUE(pcm.append(ramp(16000, 31999)));
  const auto excess = pcm.append(ramp(47999, 2));
  ASSERT_FALSE(excess);
  EXPECT_EQ(excess.error(), CaptionLinkError::tooManySamples(1));
  EXPECT_EQ(excess.error().text, "the client sent 1 samples past the window");
  EXPECT_EQ(pcm.received(), 31999);
  ASSERT_TRUE(pcm.append(ramp(47999, 1))) << "exactly to the end";
  EXPECT_EQ(pcm.received(), 32000);
}

TEST(LinkedPCM, AReaderWaitsForItsRangeOrTheCancel) {
  Buffer buffer(32000, 0, 32000);
  std::expected<std::vector<float>, CaptionLinkError> got;
  std::thread reader([&] { got = buffer.pcm.read(0, 16000); });
  ASSERT_TRUE(buffer.pcm.append(ramp(0, 8000)));
  ASSERT_TRUE(buffer.pcm.append(ramp(8000, 8000)));
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, ramp(0, 16000));
  EXPECT_EQ(buffer.reports, (std::vector<Report>{{64000, 16000}})) << "released once";

  std::thread blocked([&] { got = buffer.pcm.read(16000, 32000); });
  buffer.pcm.cancel();
  blocked.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "the caption window was cancelled");
  const auto after = buffer.pcm.samples(0, 100);
  ASSERT_FALSE(after) << "the samples are there, but the buffer is cancelled";
  EXPECT_EQ(after.error().message, "the caption window was cancelled");
}

}  // namespace
}  // namespace tamsel::link
