// Server subtitles downloaded from the media server stand-in.
#include <gtest/gtest.h>

#include "player/session/server_subtitles.h"
#include "player/session/tests/session_fixture.h"

namespace tamsel::player::testing {
namespace {

using Error = JellyfinSubtitleError;
using Result = std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure>;

std::optional<Error> failure(const Result& result) {
  const auto* error = result ? nullptr : std::get_if<Error>(&result.error());
  return error ? std::optional(*error) : std::nullopt;
}

class ServerSubtitleDownloadTest : public SessionTest {
 protected:
  Result download(std::string item, std::string source, JellyfinSubtitleTrack track) {
    JellyfinClient client(server_->baseUrl(), identity, JellyfinURLSession{&http_, {}, {}});
    const JellyfinSession session = client.resume(std::string(fixture::userId), token);
    return run(subtitleTimeline(session, std::move(item), std::move(source), std::move(track), clock_));
  }
  const JellyfinSubtitleTrack english{4, "subrip", "eng", std::nullopt, false, false};
  const std::string path = "/Videos/filmharbour/srcharbour/Subtitles/4/0/Stream.vtt";
};

TEST_F(ServerSubtitleDownloadTest, ATrackArrivesAsATimeline) {
  const auto timeline = download("filmharbour", "srcharbour", english);
  ASSERT_TRUE(timeline) << (failure(timeline) ? description(*failure(timeline)) : "cancelled");
  EXPECT_EQ(timeline->cues, (std::vector<EmbeddedSubtitleCue>{{1, 3.5, "Stand-in subtitles, first line."},
                                                             {5, 7.25, "Second line & more."},
                                                             {9, 11, "Third line."}}));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, basePath + path);
  EXPECT_EQ(requests[0].query, (NamedValues{{"copyTimestamps", "true"}}));
  EXPECT_EQ(requests[0].header("Authorization"), authorization);
  EXPECT_EQ(requests[0].header("Accept"), "text/vtt");
}

// The film's text subtitle streams as the server lists them, each downloaded, and a remembered
// choice found again among them.
TEST_F(ServerSubtitleDownloadTest, TheServersTracksDownloadAndMatch) {
  const auto film = run(calls().item(std::string(fixture::film)));
  ASSERT_TRUE(film && film->mediaSources && !film->mediaSources->empty());
  const auto& source = film->mediaSources->front();
  const auto tracks = JellyfinSubtitleTrack::tracks(*source.mediaStreams);
  ASSERT_EQ(tracks.size(), 2u);  // the embedded mov_text stream is no text track of ours
  EXPECT_EQ(tracks[1].streamInfo().title, "Forced");
  for (const auto& track : tracks) {
    const auto timeline = download(std::string(fixture::film), *source.id, track);
    ASSERT_TRUE(timeline) << track.index;
    EXPECT_FALSE(timeline->cues.empty());
  }
  EXPECT_EQ(RememberedServerSubtitle(tracks[1]).match(tracks), 5);
  EXPECT_EQ((RememberedServerSubtitle{"fr", std::nullopt, false, false}.match(tracks)), std::nullopt);
}

TEST_F(ServerSubtitleDownloadTest, UnsafeRequestsAreNeverSent) {
  for (const std::string& item : std::vector<std::string>{"a/b", "a?b", "a%20", "a b", "a\nb", "", std::string(257, 'a')}) {
    EXPECT_EQ(failure(download(item, "srcharbour", english)), Error::unsupportedTrack) << item;
  }
  auto negative = english;
  negative.index = -1;
  auto ass = english;
  ass.codec = "ass";
  EXPECT_EQ(failure(download("filmharbour", "srcharbour", negative)), Error::unsupportedTrack);
  EXPECT_EQ(failure(download("filmharbour", "srcharbour", ass)), Error::unsupportedTrack);
  EXPECT_TRUE(sent().empty());
  // 256 bytes of letters is safe: it is sent, and the stand-in knows no such item.
  EXPECT_EQ(failure(download(std::string(256, 'a'), "srcharbour", english)), Error::invalidResponse);
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(ServerSubtitleDownloadTest, OnlyAWholeAnswerWithinTheLimitsIsRead) {
  const std::string empty = "WEBVTT\n" + std::string(ServerSubtitleDocument::maximumBytes - 7, '\n');
  struct Case {
    Fault fault;
    std::optional<Error> expected;
  };
  const Case cases[] = {
      {Fault::statusAnswer(path, 302, "", {{"Location", "/Videos/filmharbour/srcharbour/Subtitles/5/0/Stream.vtt"}}),
       Error::invalidResponse},
      {Fault::statusAnswer(path, 204), Error::invalidResponse},
      {Fault::statusAnswer(path, 206, "WEBVTT\n"), Error::invalidResponse},
      {Fault::statusAnswer(path, 404), Error::invalidResponse},
      {Fault::statusAnswer(path, 200, empty), std::nullopt},
      {Fault::statusAnswer(path, 200, empty + "\n"), Error::limitExceeded},
      {Fault::statusAnswer(path, 200, "not a subtitle"), Error::malformedText},
      {Fault::cut(path, 10), Error::requestFailed},
  };
  for (const auto& c : cases) {
    server_->clearFaults();
    server_->setFault(c.fault);
    const auto result = download("filmharbour", "srcharbour", english);
    EXPECT_EQ(failure(result), c.expected) << c.fault.kind << " " << c.fault.status;
    if (!c.expected) {
      EXPECT_TRUE(result && result->cues.empty());
    }
  }
}

}  // namespace
}  // namespace tamsel::player::testing
