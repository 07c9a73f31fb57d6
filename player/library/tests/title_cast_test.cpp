// A server title handed to AirPlay through the library's preparation: the server's stream in both
// profiles against the stand-in, the watch report's play method while the receiver plays, and the
// hand-off's release ending that stream's encoding on the server.
#include <algorithm>

#include "platform/cast/cast_player_memory.h"
#include "player/library/tests/library_rig.h"
#include "player/model/player_model.h"

namespace tamsel::player::testing {
namespace {

// The system player outlives the model: the model is closed in TearDown, before the members go.
class TitleCast : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    rig.castPlayer = &receiver;
    rig.makeModel();
    makeLibrary();
  }
  void TearDown() override {
    LibraryTest::TearDown();
    rig.closeModel();
  }
  void beginAirPlay(bool compatibility) {
    run([this, compatibility]() -> platform::async::Async<void> {
      co_await rig.model->beginVideoAirPlay(compatibility);
    });
  }
  platform::cast::MemoryCastPlayer receiver;
};

TEST_F(TitleCast, EachRoadReportsItsPlayMethodAndItsReleaseEndsWhatItHolds) {
  using Delivery = VideoAirPlayInput::Delivery;
  struct Road {
    const char* name;
    bool compatibility;
    bool serverHook;  // false: the library's hook is taken away, so the playing source is repackaged
    Delivery delivery;
    const char* method;
    std::optional<Quality> quality{};
  };
  const Road roads[] = {
      {"server native", false, true, Delivery::serverStreaming, "Transcode"},
      {"server compatibility", true, true, Delivery::serverCompatibility, "Transcode"},
      {"local repackaging", false, false, Delivery::localRepackage, "DirectStream"},
      {"capped quality", false, true, Delivery::serverStreaming, "Transcode", Quality::capped(1'000'000)},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    server_->clearRequests();
    receiver.assets.clear();
    play(fixture::film, 0.0, road.quality);
    ASSERT_TRUE(library->nowPlaying());
    const auto playSession = library->nowPlaying()->playSessionId;
    ASSERT_TRUE(static_cast<bool>(rig.model->prepareVideoAirPlaySource()));
    ASSERT_TRUE(static_cast<bool>(rig.model->prepareCompatibilityVideoAirPlaySource()));
    if (!road.serverHook) rig.model->setPrepareVideoAirPlaySource({});
    // The viewer moves to the commentary track before the hand-off.
    run([this]() -> platform::async::Async<void> { co_await rig.model->selectAudio(2); });
    watch(1.5);
    beginAirPlay(road.compatibility);
    ASSERT_TRUE(rig.model->videoAirPlaySession()) << rig.model->videoAirPlayError().value_or("");
    EXPECT_EQ(rig.model->videoAirPlayDelivery(), road.delivery);
    ASSERT_EQ(receiver.assets.size(), 1U);
    // A capped title asked the server for its transcode first.
    const std::size_t before = road.quality ? 1 : 0;
    const auto asked = requestsOf("/Items/" + std::string(fixture::film) + "/PlaybackInfo", before + (road.serverHook ? 1 : 0));
    if (road.serverHook) {
      ASSERT_EQ(asked.size(), before + 1);
      const auto request = body(asked.back());
      EXPECT_EQ(request.at("AllowVideoStreamCopy"), !road.compatibility);
      // At the original quality the engine's current track goes to the server; under a capped
      // quality the track decided at the open does (the film's default, 1).
      ASSERT_EQ(rig.engine().audioStream(), 2);
      EXPECT_EQ(request.at("AudioStreamIndex"), road.quality ? 1 : 2);
        EXPECT_NE(receiver.assets[0].find("/videos/" + std::string(fixture::film) + "/master.m3u8"), std::string::npos);
    } else {
      EXPECT_TRUE(asked.empty());
    }

    // The stop while the receiver plays carries the road's method; the release ends a server
    // stream's encoding (the direct play itself has none to end).
    stop();
    const auto stops = requestsOf(stoppedReports, 1);
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_EQ(body(stops[0]).at("PlayMethod"), road.method);
    EXPECT_FALSE(rig.model->videoAirPlaySession());
    EXPECT_TRUE(rig.until([&] { return rig.model->pendingWork() == 0 && library->pendingWork() == 0; }));
    // The AirPlay encoding, and a capped title's own transcode (the record's play session).
    const std::size_t encodings = (road.serverHook ? 1 : 0) + (road.quality ? 1 : 0);
    const auto deletes = requestsOf("/Videos/ActiveEncodings", encodings);
    ASSERT_EQ(deletes.size(), encodings);
    if (road.serverHook) {
      std::vector<std::string> ended;
      for (const auto& request : deletes) {
        EXPECT_EQ(request.method, "DELETE");
        ended.push_back(request.queryValue("playSessionId").value_or(""));
      }
      const auto own = std::count(ended.begin(), ended.end(), playSession);
      EXPECT_EQ(own, road.quality ? 1 : 0);
      for (const auto& id : ended) EXPECT_FALSE(id.empty());
    } else {
      EXPECT_TRUE(deletes.empty());
    }
  }
}

}  // namespace
}  // namespace tamsel::player::testing
