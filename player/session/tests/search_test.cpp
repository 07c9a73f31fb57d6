#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/client/jellyfin_coding.h"
#include "player/session/tests/session_fixture.h"

namespace tamsel::player {
namespace {

using testing::Fault;
using testing::NamedValues;
using testing::run;
namespace fixture = testing::fixture;
using Kind = MediaSegment::Kind;
using SearchTest = testing::SessionTest;

std::vector<MediaSegment> segmentsOf(std::string_view json) {
  return MediaSegment::from(*JellyfinCoding::decode<JellyfinMediaSegmentPage>(json));
}

TEST(MediaSegments, KeepProperSegmentsSortedByStartWithTheirExactKind) {
  EXPECT_EQ(segmentsOf(R"({"Items": [{"Type": "Outro", "StartTicks": 54000000000, "EndTicks": 54600000000},
                                      {"Type": "Intro", "StartTicks": 300000000, "EndTicks": 900000000}]})"),
            (std::vector<MediaSegment>{{Kind::intro, 30, 90}, {Kind::outro, 5400, 5460}}));
  EXPECT_EQ(segmentsOf(R"({"Items": [{"Type": "intro", "StartTicks": 0, "EndTicks": 12345678},
                                      {"Type": "Unknown", "StartTicks": 0, "EndTicks": 1},
                                      {"StartTicks": 0, "EndTicks": 2},
                                      {"Type": "Recap", "StartTicks": 600000000, "EndTicks": 600000000},
                                      {"Type": "Recap", "StartTicks": 700000000, "EndTicks": 600000000},
                                      {"Type": "Preview", "StartTicks": 5},
                                      {"Type": "Commercial", "StartTicks": -10, "EndTicks": 0}]})"),
            (std::vector<MediaSegment>{{Kind::commercial, -0.000001, 0},
                                       {Kind::unknown, 0, 1.2345678},
                                       {Kind::unknown, 0, 1e-7},
                                       {Kind::unknown, 0, 2e-7}}));
  EXPECT_TRUE(segmentsOf("{}").empty());
}

TEST_F(SearchTest, SearchCallsSendTheirQueriesAndSegmentsAreNeverCached) {
  auto session = calls();
  const NamedValues user{{"userId", std::string(fixture::userId)}};
  auto hints = run(session.searchHints("Har", 8));
  ASSERT_TRUE(hints) << hints.error().description();
  auto people = run(session.persons("Mi", 4));
  ASSERT_TRUE(people) << people.error().description();
  auto segments = run(session.mediaSegments(std::string(fixture::film)));
  ASSERT_TRUE(segments) << segments.error().description();
  EXPECT_EQ(*segments, (std::vector<MediaSegment>{{Kind::intro, 1, 3}, {Kind::outro, 10, 12}}));
  ASSERT_TRUE(run(session.mediaSegments(std::string(fixture::film))));

  const auto requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].path, testing::basePath + "/Search/Hints");
  EXPECT_EQ(requests[0].query,
            (NamedValues{
                {"includeMedia", "true"}, {"includePeople", "true"}, {"limit", "8"}, {"searchTerm", "Har"}, user[0]}));
  EXPECT_EQ(requests[1].path, testing::basePath + "/Persons");
  EXPECT_EQ(
      requests[1].query,
      (NamedValues{
          {"enableImageTypes", "Primary"}, {"imageTypeLimit", "1"}, {"limit", "4"}, {"searchTerm", "Mi"}, user[0]}));
  for (int at : {2, 3}) {
    EXPECT_EQ(requests[at].path, testing::basePath + "/MediaSegments/" + std::string(fixture::film));
    EXPECT_TRUE(requests[at].query.empty());
  }
  // The cached calls answer from the cache the second time.
  ASSERT_TRUE(run(session.searchHints("Har", 8)));
  ASSERT_TRUE(run(session.persons("Mi", 4)));
  EXPECT_EQ(sent().size(), 4u);
}

TEST_F(SearchTest, AnswersWithoutTheirListsMeanNothingFoundOrFail) {
  auto session = calls(off_);
  server_->setFault(Fault::statusAnswer("/Search/Hints", 200, R"({"TotalRecordCount": 0})").once());
  auto hints = run(session.searchHints("x", 1));
  ASSERT_TRUE(hints) << hints.error().description();
  EXPECT_TRUE(hints->empty());
  server_->setFault(Fault::statusAnswer("/MediaSegments/*", 200, "{}").once());
  auto segments = run(session.mediaSegments("f1"));
  ASSERT_TRUE(segments) << segments.error().description();
  EXPECT_TRUE(segments->empty());
  server_->setFault(Fault::statusAnswer("/Persons", 200, "{}").once());
  EXPECT_FALSE(run(session.persons("x", 1)));
}

}  // namespace
}  // namespace tamsel::player
