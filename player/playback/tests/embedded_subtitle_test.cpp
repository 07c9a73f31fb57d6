// Embedded SubRip and WebVTT tracks indexed against the texts that made them, the plain text of
// ASS events, and every budget, source and stream refusal of the index.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"
#include "player/playback/embedded_subtitle_reader.h"
#include "player/playback/tests/fixture_media.h"

namespace tamsel::player {
namespace {

using testing::fixtureMedia;
using Limits = EmbeddedSubtitleReader::Limits;
using ReaderError = EmbeddedSubtitleReaderError;

std::shared_ptr<ByteSource> movie(const std::filesystem::path& path = fixtureMedia("movie.mkv")) {
  auto source = FileByteSource::open(path);
  EXPECT_TRUE(source);
  return std::make_shared<FileByteSource>(std::move(*source));
}

std::expected<EmbeddedSubtitleTimeline, SubtitleIndexFailure> index(std::shared_ptr<ByteSource> source,
                                                                    std::optional<int> stream = std::nullopt,
                                                                    Limits limits = {}) {
  SubtitleReadCancellation cancellation;
  return EmbeddedSubtitleReader::index(source, stream, limits, cancellation);
}

// The Matroska title's container starts at 9.977 s and its tracks 10 s in (the SRT's times + 10).
constexpr double kShift = 10.0 - 9.977;

TEST(EmbeddedSubtitles, SubRipAndWebVttTracksAgainstTheirTexts) {
  const auto subrip = index(movie());
  ASSERT_TRUE(subrip);
  const std::vector<std::pair<double, double>> times = {{0.5, 1.25}, {1.5, 2.75}, {3.0, 3.9}};
  const std::vector<std::string> texts = {"First cue.", "Second cue,\ntwo lines.", "Third cue."};
  ASSERT_EQ(subrip->cues.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(subrip->cues[i].start, times[i].first + kShift, 1e-6);
    EXPECT_NEAR(subrip->cues[i].end, times[i].second + kShift, 1e-6);
    EXPECT_EQ(subrip->cues[i].text, texts[i]);
  }
  const auto webvtt = index(movie(), 5);
  ASSERT_TRUE(webvtt);
  ASSERT_EQ(webvtt->cues.size(), 2u);
  EXPECT_EQ(webvtt->cues[1].text, "Deuxième.");
  EXPECT_NEAR(webvtt->cues[1].start, 2.0 + kShift, 1e-6);
  // Lookup: at the start a cue shows, at its end it is gone.
  EXPECT_EQ(subrip->cuesAt(0.5 + kShift).size(), 1u);
  EXPECT_TRUE(subrip->cuesAt(subrip->cues[0].end).empty());
  EXPECT_TRUE(subrip->cuesAt(std::nan("")).empty());
}

TEST(EmbeddedSubtitles, TheAsyncReadGivesTheSameTimeline) {
  auto task = platform::async::spawn(platform::async::Executor::pool(),
                                     EmbeddedSubtitleReader::read(movie(), 5, Limits{}));
  const auto timeline = task.wait();
  ASSERT_TRUE(timeline);
  EXPECT_EQ(*timeline, index(movie(), 5).value());
}

TEST(EmbeddedSubtitles, Refusals) {
  struct Case {
    const char* name;
    std::optional<int> stream;
    Limits limits;
    SubtitleIndexFailure expected;
  };
  const Case cases[] = {
      {"video track", 0, {}, ReaderError::of(ReaderError::Kind::unsupportedStream)},
      {"no such track", 9, {}, ReaderError::of(ReaderError::Kind::unsupportedStream)},
      {"no cues", std::nullopt, {.maximumCues = 0}, ReaderError::budgetExceeded("cues")},
      {"no packets", std::nullopt, {.maximumPackets = 0}, ReaderError::budgetExceeded("packets")},
      {"few bytes", std::nullopt, {.maximumReadBytes = 100}, ReaderError::budgetExceeded("read bytes")},
      {"small file", std::nullopt, {.maximumFileBytes = 1000}, ReaderError::budgetExceeded("file bytes")},
      {"small packets", std::nullopt, {.maximumPacketBytes = 8}, ReaderError::budgetExceeded("packet bytes")},
      {"little text", std::nullopt, {.maximumTextBytes = 12}, ReaderError::budgetExceeded("text bytes")},
      {"negative", std::nullopt, {.maximumCues = -1}, ReaderError::of(ReaderError::Kind::invalidLimits)},
  };
  for (const Case& c : cases) {
    const auto result = index(movie(), c.stream, c.limits);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
  }
  EXPECT_EQ(description(ReaderError::budgetExceeded("cues")), "Local subtitle indexing limit exceeded (cues).");
  EXPECT_EQ(description(EmbeddedSubtitleError::invalidTiming), "embedded subtitle error: invalidTiming");
  const auto memory = index(std::make_shared<DataByteSource>("m.mkv", std::vector<std::byte>(100)));
  EXPECT_EQ(memory.error(), SubtitleIndexFailure{ReaderError::of(ReaderError::Kind::unsupportedSource)});

  SubtitleReadCancellation cancelled;
  cancelled.cancel();
  const auto stopped = EmbeddedSubtitleReader::index(movie(), std::nullopt, {}, cancelled);
  EXPECT_EQ(stopped.error(), SubtitleIndexFailure{SubtitleIndexCancelled{}});
}

TEST(EmbeddedSubtitles, AFileThatShrankAfterOpeningIsTruncated) {
  platform::testing::TempFolder folder{"player-subtitles"};
  const auto copy = folder.path() / "movie.mkv";
  std::filesystem::copy_file(fixtureMedia("movie.mkv"), copy);
  auto source = movie(copy);
  std::filesystem::resize_file(copy, std::filesystem::file_size(copy) / 2);
  const auto result = index(source);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), SubtitleIndexFailure{ReaderError::of(ReaderError::Kind::truncatedSource)});
}

TEST(PlainASS, Texts) {
  struct Case {
    std::string event;
    std::optional<std::string> plain;  // none: malformed
  };
  const Case cases[] = {
      {R"(0,0,Default,,0,0,0,,{\i1}Hello{\i0}\NWorld)", "Hello\nWorld"},
      {R"(0,0,Default,,0,0,0,,a, b, c)", "a, b, c"},
      {R"(0,0,Default,,0,0,0,,{plain} braces})", "{plain} braces}"},
      {R"(0,0,Default,,0,0,0,,no\hbreak \n\q)", "no\u00A0break \n\\q"},
      {R"(0,0,Default,,0,0,0,Hello)", std::nullopt},
      {R"(0,0,Default,,0,0,0,,{\i1 never closed)", std::nullopt},
      {R"(0,0,Default,,0,0,0,,end{\)", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto plain = EmbeddedSubtitleDecoder::plainASS(c.event);
    if (c.plain) {
      ASSERT_TRUE(plain) << c.event;
      EXPECT_EQ(*plain, *c.plain);
    } else {
      EXPECT_EQ(plain, std::unexpected(EmbeddedSubtitleError::malformedASS)) << c.event;
    }
  }
}

}  // namespace
}  // namespace tamsel::player
