#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "player/session/tests/session_fixture.h"

namespace tamsel::player {
namespace {

using testing::Fault;
using testing::NamedValues;
using testing::run;
namespace fixture = testing::fixture;
using UserCallsTest = testing::SessionTest;
using nlohmann::json;

TEST_F(UserCallsTest, ASubtitleGoesAsTheBase64OfItsUTF8Text) {
  // The expected Data is coreutils' `base64 -w0` of the same bytes.
  const std::string text = "1\n00:00:01,000 --> 00:00:02,000\nCaf\xc3\xa9\n";
  ASSERT_TRUE(run(calls().uploadSubtitle(std::string(fixture::film), "fra", "srt", text, true)));
  ASSERT_TRUE(run(calls().uploadSubtitle(std::string(fixture::film), "eng", "vtt", "", false)));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, testing::basePath + "/Videos/" + std::string(fixture::film) + "/Subtitles");
  EXPECT_TRUE(requests[0].query.empty());
  EXPECT_EQ(json::parse(requests[0].body), json::parse(R"({"Language": "fra", "Format": "srt", "IsForced": true,
      "IsHearingImpaired": false, "Data": "MQowMDowMDowMSwwMDAgLS0+IDAwOjAwOjAyLDAwMApDYWbDqQo="})"));
  EXPECT_EQ(json::parse(requests[1].body), json::parse(R"({"Language": "eng", "Format": "vtt", "IsForced": false,
      "IsHearingImpaired": false, "Data": ""})"));
}

TEST_F(UserCallsTest, TheUsersConfigurationIsReadThroughTheCache) {
  auto configuration = run(calls().userConfiguration());
  ASSERT_TRUE(configuration) << configuration.error().description();
  EXPECT_TRUE(configuration->has_value());
  ASSERT_TRUE(run(calls().userConfiguration()));
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].path, testing::basePath + "/Users/Me");
  EXPECT_TRUE(sent()[0].query.empty());

  server_->setFault(Fault::statusAnswer("/Users/Me", 200, R"({"Id": "useralice"})").once());
  auto none = run(calls(off_).userConfiguration());
  ASSERT_TRUE(none) << none.error().description();
  EXPECT_FALSE(none->has_value());
}

TEST_F(UserCallsTest, QuickConnectApprovalSignsTheWaitingDeviceIn) {
  server_->setQuickConnectEnabled(true);
  const auto session = calls();
  auto waiting = run(session.session().client.quickConnectInitiate());
  ASSERT_TRUE(waiting && waiting->code) << (waiting ? "no code" : waiting.error().description());
  server_->clearRequests();
  auto approved = run(session.authorizeQuickConnect(*waiting->code));
  ASSERT_TRUE(approved) << approved.error().description();
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, testing::basePath + "/QuickConnect/Authorize");
  EXPECT_EQ(requests[0].query, (NamedValues{{"code", *waiting->code}, {"userId", std::string(fixture::userId)}}));
  EXPECT_EQ(requests[0].header("Authorization"), testing::authorization);
  auto state = run(session.session().client.quickConnectState(waiting->secret));
  ASSERT_TRUE(state) << state.error().description();
  EXPECT_EQ(state->authenticated, true);
}

TEST_F(UserCallsTest, APortraitNeedsAnIdAndATag) {
  auto session = calls();
  EXPECT_EQ(session.personImageURL({.id = "personmira", .primaryImageTag = "p1"}, 300),
            server_->baseUrl() + "/Items/personmira/Images/Primary?maxWidth=300&tag=p1");
  EXPECT_EQ(session.personImageURL({.id = "personmira"}, 300), std::nullopt);
  EXPECT_EQ(session.personImageURL({.primaryImageTag = "p1"}, 300), std::nullopt);
}

}  // namespace
}  // namespace tamsel::player
