// Ids from the server go into request paths as one segment each, whatever they hold: the stand-in
// receives the same one id in its place and no other segment, for the calls and for the addresses
// that curl fetches as a player component would.
#include <string>
#include <vector>

#include <boost/url/parse_path.hpp>
#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "player/session/tests/session_fixture.h"

namespace tamsel::player {
namespace {

using testing::run;
using HostileIdsTest = testing::SessionTest;

// The path's segments as a server decodes them, the base path's left out.
std::vector<std::string> decodedSegments(const std::string& raw) {
  std::vector<std::string> segments;
  const auto parsed = boost::urls::parse_path(raw);
  if (!parsed) return {"<unparsable " + raw + ">"};
  for (const auto segment : *parsed) segments.push_back(segment.decode());
  if (!segments.empty() && "/" + segments.front() == testing::basePath) segments.erase(segments.begin());
  return segments;
}

TEST_F(HostileIdsTest, EveryPathSegmentReachesTheServerAsTheSameOneId) {
  for (const std::string id : {"a/b", "..", ".", "x?y=1", "x#y", "100%", "%41", "two words", "Zoë 日本",
                               "../../Users/useralice/Items"}) {
    SCOPED_TRACE(id);
    server_->clearRequests();
    const auto c = calls();
    JellyfinItem item{.id = id};
    item.imageTags = std::map<std::string, std::string>{{"Primary", "t1"}};
    item.backdropImageTags = std::vector<std::string>{"t2"};
    item.parentThumbItemId = id;
    item.parentThumbImageTag = "t3";
    const std::vector<std::vector<std::string>> expected{
        {"Items", id},
        {"Shows", id, "Seasons"},
        {"Shows", id, "Episodes"},
        {"MediaSegments", id},
        {"UserPlayedItems", id},
        {"UserFavoriteItems", id},
        {"UserItems", id, "Rating"},
        {"Videos", id, "Subtitles"},
        {"Items", id, "Images", "Primary"},
        {"Items", id, "Images", "Backdrop", "0"},
        {"Items", id, "Images", "Thumb"},
        {"Items", id, "Images", "Primary"},
        {"Videos", id, "stream"},
    };
    (void)run(c.item(id));
    (void)run(c.seasons(id));
    (void)run(c.episodes(id));
    (void)run(c.mediaSegments(id));
    (void)run(c.setPlayed(id, true));
    (void)run(c.setFavorite(id, true));
    (void)run(c.setLike(id, true));
    (void)run(c.uploadSubtitle(id, "eng", "srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n", false));
    const JellyfinPerson person{.id = id, .primaryImageTag = "t4"};
    for (const auto& address : {c.imageURL(item, JellyfinSessionCalls::ImageKind::primary, 300),
                                c.imageURL(item, JellyfinSessionCalls::ImageKind::backdrop, 300),
                                c.seriesThumbURL(item, 300), c.personImageURL(person, 300),
                                std::optional(c.stream(item).url)}) {
      ASSERT_TRUE(address);
      platform::testing::runProgram({"curl", "-s", "-o", "/dev/null", "--path-as-is", *address});
    }
    const auto requests = sent();
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(decodedSegments(requests[i].path), expected[i]) << i;
  }
}

}  // namespace
}  // namespace tamsel::player
