// A server title handed to AirPlay through the library's preparation: the server's stream in both
// profiles against the stand-in, the watch report's play method while the receiver plays, and the
// hand-off's release ending that stream's encoding on the server.
#include "platform/cast/cast_player_memory.h"
#include "player/library/tests/library_rig.h"
#include "player/model/player_model.h"

namespace tamsel::player::testing {
namespace {

constexpr std::string_view stopped = "/Sessions/Playing/Stopped";

// The system player outlives the model: the model is closed in TearDown, before the members go.
class TitleAirPlay : public LibraryTest {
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

TEST_F(TitleAirPlay, EachRoadReportsItsPlayMethodAndItsReleaseEndsWhatItHolds) {
  using Delivery = VideoAirPlayInput::Delivery;
  struct Road {
    const char* name;
    bool compatibility;
    bool serverHook;  // false: the library's hook is taken away, so the playing source is repackaged
    Delivery delivery;
    const char* method;
  };
  const Road roads[] = {
      {"server native", false, true, Delivery::serverStreaming, "Transcode"},
      {"server compatibility", true, true, Delivery::serverCompatibility, "Transcode"},
      {"local repackaging", false, false, Delivery::localRepackage, "DirectStream"},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    server_->clearRequests();
    receiver.assets.clear();
    play(fixture::film, 0.0);
    ASSERT_TRUE(library->nowPlaying());
    const auto playSession = library->nowPlaying()->playSessionId;
    ASSERT_TRUE(static_cast<bool>(rig.model->prepareVideoAirPlaySource()));
    ASSERT_TRUE(static_cast<bool>(rig.model->prepareCompatibilityVideoAirPlaySource()));
    if (!road.serverHook) rig.model->setPrepareVideoAirPlaySource({});
    watch(1.5);
    beginAirPlay(road.compatibility);
    ASSERT_TRUE(rig.model->videoAirPlaySession()) << rig.model->videoAirPlayError().value_or("");
    EXPECT_EQ(rig.model->videoAirPlayDelivery(), road.delivery);
    ASSERT_EQ(receiver.assets.size(), 1U);
    const auto asked = requestsOf("/Items/" + std::string(fixture::film) + "/PlaybackInfo", road.serverHook ? 1 : 0);
    if (road.serverHook) {
      ASSERT_EQ(asked.size(), 1U);
      const auto request = body(asked[0]);
      EXPECT_EQ(request.at("AllowVideoStreamCopy"), !road.compatibility);
      // At the original quality the engine's current track goes to the server.
      EXPECT_EQ(request.at("AudioStreamIndex"), rig.engine().audioStream());
      EXPECT_NE(receiver.assets[0].find("/videos/" + std::string(fixture::film) + "/master.m3u8"), std::string::npos);
    } else {
      EXPECT_TRUE(asked.empty());
    }

    // The stop while the receiver plays carries the road's method; the release ends a server
    // stream's encoding (the direct play itself has none to end).
    stop();
    const auto stops = requestsOf(stopped, 1);
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_EQ(body(stops[0]).at("PlayMethod"), road.method);
    EXPECT_FALSE(rig.model->videoAirPlaySession());
    EXPECT_TRUE(rig.until([&] { return rig.model->pendingWork() == 0 && library->pendingWork() == 0; }));
    const auto deletes = requestsOf("/Videos/ActiveEncodings", road.serverHook ? 1 : 0);
    if (road.serverHook) {
      ASSERT_EQ(deletes.size(), 1U);
      EXPECT_EQ(deletes[0].method, "DELETE");
      EXPECT_FALSE(deletes[0].queryValue("playSessionId").value_or("").empty());
      EXPECT_NE(deletes[0].queryValue("playSessionId"), playSession);
    } else {
      EXPECT_TRUE(deletes.empty());
    }
  }
}

}  // namespace
}  // namespace tamsel::player::testing
