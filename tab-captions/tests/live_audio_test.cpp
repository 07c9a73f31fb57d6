#include <future>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>

#include "tab-captions/language_vote.h"
#include "tab-captions/live_pcm.h"
#include "tab-captions/media_clock.h"

namespace tamsel::tab_captions {
namespace {

using engine::CaptionLanguage;

PCMFrame frame(double wall, std::size_t count, float value) { return PCMFrame{wall, std::vector<float>(count, value)}; }

std::vector<float> read(const LivePCM& pcm, std::int64_t begin, std::int64_t end) { return pcm.samples(begin, end).value(); }

TEST(LivePCM, AReadWaitsUntilItsWholeRangeHasArrived) {
  LivePCM pcm;
  auto reader = std::async(std::launch::async, [&] { return read(pcm, 0, 16000); });
  pcm.append(frame(0, 8000, 1.0f));
  EXPECT_EQ(reader.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  pcm.append(frame(500, 8000, 2.0f));
  const auto samples = reader.get();
  ASSERT_EQ(samples.size(), 16000u);  // a reader released by the first frame would have 8000
  EXPECT_EQ(samples.front(), 1.0f);
  EXPECT_EQ(samples.back(), 2.0f);

  LivePCM closing;
  auto partial = std::async(std::launch::async, [&] { return read(closing, 0, 16000); });
  closing.append(frame(0, 1000, 3.0f));
  closing.close();
  EXPECT_EQ(partial.get(), std::vector<float>(1000, 3.0f));
}

TEST(LivePCM, AClosedBufferAnswersWhatItHoldsAndTakesNoMore) {
  LivePCM pcm;
  pcm.append(frame(0, 1000, 1.0f));
  pcm.close();
  EXPECT_TRUE(read(pcm, 1000, 2000).empty());
  EXPECT_TRUE(read(pcm, 5000, 6000).empty());
  EXPECT_EQ(read(pcm, 900, 2000).size(), 100u);
  pcm.append(frame(100, 1000, 1.0f));
  EXPECT_EQ(pcm.written(), 1000);
}

TEST(LivePCM, KeepsTheLast124SecondsTrimmingTo120) {
  LivePCM pcm;
  for (int i = 0; i < 124; ++i) pcm.append(frame(i * 1000.0, 16000, static_cast<float>(i)));
  EXPECT_EQ(pcm.bufferStart(), 0);
  pcm.append(frame(124000, 16000, 124.0f));
  EXPECT_EQ(pcm.bufferStart(), 80000);
  EXPECT_EQ(pcm.written(), 2000000);
  const auto head = read(pcm, 0, 100000);
  ASSERT_EQ(head.size(), 100000u);
  EXPECT_EQ(std::accumulate(head.begin(), head.begin() + 80000, 0.0), 0.0);
  EXPECT_EQ(head[80000], 5.0f);  // position 80000 is the sixth frame's
  EXPECT_EQ(head[99999], 6.0f);

  // Wholly before the kept part: an open buffer reads silence of the full length, so a captioner
  // that fell behind goes on; a closed one answers nothing.
  EXPECT_EQ(read(pcm, 16000, 32000), std::vector<float>(16000, 0.0f));
  pcm.close();
  EXPECT_TRUE(read(pcm, 16000, 32000).empty());
  EXPECT_EQ(pcm.count(), (std::int64_t{1} << 61) - 1);
}

TEST(LivePCM, MapsPositionsToWallTimeFromTheNearestEarlierStamp) {
  LivePCM pcm;
  EXPECT_EQ(pcm.wall(0), std::nullopt);
  pcm.append(frame(1000.0, 16000, 0));
  EXPECT_EQ(pcm.wall(8000), 1500.0);
  EXPECT_EQ(pcm.wall(-1600), 900.0);  // backwards from the oldest stamp
  pcm.append(frame(2100.0, 16000, 0));
  EXPECT_EQ(pcm.wall(16000), 2100.0);
  EXPECT_EQ(pcm.wall(15999), 1999.9375);
  EXPECT_EQ(pcm.wall(48000), 4100.0);  // forwards past the newest frame

  LivePCM many;  // empty frames leave stamps too, and the newest of a position wins
  for (int i = 0; i < 4097; ++i) many.append(PCMFrame{static_cast<double>(i), {}});
  EXPECT_EQ(many.wall(0), 4096.0);
}

MediaSample sample(double wall, double mediaTime, bool playing = true, double rate = 1.0) {
  return MediaSample{wall, MediaReason::tick, std::nullopt, mediaTime, playing, rate, false};
}

TEST(MediaClock, MapsWallTimeToMediaTime) {
  MediaClock clock;
  EXPECT_FALSE(clock.media(0));
  EXPECT_FALSE(clock.latest());
  clock.add(sample(10000, 60, true, 1.5));
  struct Case {
    double wall, time;
  };
  for (const Case& c : {Case{12000, 63.0}, Case{9000, 60.0}, Case{10000, 60.0}}) EXPECT_EQ(clock.media(c.wall)->time, c.time) << c.wall;

  MediaClock paused;
  paused.add(sample(10000, 60, false, 1.5));
  EXPECT_EQ(paused.media(50000)->time, 60.0);

  MediaClock clocked;
  clocked.add(sample(1000, 10));
  clocked.add(sample(3000, 30));
  clocked.add(sample(2000, 20));  // out of order: placed between
  EXPECT_EQ(clocked.media(2500)->time, 20.5);
  EXPECT_EQ(clocked.latest()->wall, 3000);
  clocked.add(sample(3000, 99));  // the same wall: the later one wins
  EXPECT_EQ(clocked.media(3000)->time, 99.0);
  EXPECT_EQ(clocked.media(3000)->sample.mediaTime, 99.0);
}

TEST(MediaClock, KeepsAtMost2000SamplesDroppingTheOldest1000) {
  MediaClock clock;
  for (int i = 0; i < 2001; ++i) clock.add(sample(i, i, false));
  EXPECT_EQ(clock.size(), 1001u);
  EXPECT_EQ(clock.media(0)->sample.wall, 1000.0);  // earlier than all kept: the oldest, held
}

TEST(LanguageVote, NamesAWinnerOnlyWhenOneLanguageClearlyLeads) {
  const CaptionLanguage a{"English"}, b{"French"};
  using Votes = std::vector<std::optional<CaptionLanguage>>;
  struct Case {
    const char* name;
    Votes votes;
    std::vector<std::optional<CaptionLanguage>> results;
    std::string summary;
  };
  const std::optional<CaptionLanguage> none;
  const Case cases[] = {
      {"A B A A A", {a, b, a, a, a}, {none, none, none, none, a}, "English 4/5"},
      {"A A A A", {a, a, a, a}, {none, none, a, none}, "English 4/4"},
      {"absent votes", {none, none}, {none, none}, "no winner, 0 segments"},
      {"below the minimum", {a, a}, {none, none}, "no winner, 2 segments"},
      {"a new winner needs 8 of 10", {a, a, a, b, b, b, b, b, b, b, b, b},
       {none, none, a, none, none, none, none, none, none, none, b, none}, "French 9/10"},
  };
  for (const Case& c : cases) {
    LanguageVote vote = LanguageVote::forHost();
    std::vector<std::optional<CaptionLanguage>> results;
    for (const auto& v : c.votes) results.push_back(vote.cast(v));
    EXPECT_EQ(results, c.results) << c.name;
    EXPECT_EQ(vote.summary(), c.summary) << c.name;
  }
}

}  // namespace
}  // namespace tamsel::tab_captions
