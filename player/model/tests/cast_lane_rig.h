#pragma once
// The casting lane's rig (label netns, scripts/netns): a private network of two namespaces joined by a
// veth pair, Debian's gmediarender (GStreamer's playbin with fake sinks that keep the clock, so it
// plays in real time) in the second, the model's hand-off over the routed player, and the renderer's
// state read back independently with curl. A lane test's main calls enterLaneNamespace() before any
// thread exists; the fixture skips, with the reason, without root or the lane's packages.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/cast/routed_cast_player.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/cast/upnp_soap.h"
#include "platform/cast/upnp_transport.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "player/model/tests/model_rig.h"
#include "player/model/video_cast_failure.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player::lane {

// Why the lane cannot run here; empty once main() entered the namespace.
inline std::string laneUnavailable;

// Enters a network namespace of its own, so that every socket of the test, and every thread that
// opens one, lives on the private network.
inline void enterLaneNamespace() {
  if (geteuid() != 0) {
    laneUnavailable = "needs root: the lane makes network namespaces";
  } else if (unshare(CLONE_NEWNET) != 0) {
    laneUnavailable = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  }
}


namespace kit = platform::testing;
namespace cast = platform::cast;
using namespace std::chrono_literals;

inline constexpr const char* rendererName = "Tamsel Lane Renderer";

// One case's private network: its own namespace, the two ends of its veth pair and its /24
// (10.79.N.1 here, 10.79.N.2 in the renderer's namespace), multicast routed over the pair on both
// sides. Every case has its own names, so that the cases of one program run one after another in
// any order: a deleted namespace and its end of the pair may outlive the case for a moment.
struct LaneNetwork {
  std::string space;  // the renderer's namespace
  std::string here;   // this end of the pair
  std::string there;  // the renderer's end
  int subnet = 0;     // the third byte of the addresses

  // The network of the program's `index`th case (from 1).
  static LaneNetwork forCase(int index) {
    const std::string n = std::to_string(index);
    return {.space = "tamsel-cast-" + std::to_string(getpid()) + "-" + n, .here = "tslcast" + n + "h",
            .there = "tslcast" + n + "r", .subnet = index % 250};
  }
  std::string hostAddress() const { return "10.79." + std::to_string(subnet) + ".1"; }
  std::string rendererAddress() const { return "10.79." + std::to_string(subnet) + ".2"; }

  std::string script() const {
    return "set -e\n"
           "ip link set lo up\n"
           "ip link add " + here + " type veth peer name " + there + "\n"
           "ip addr add " + hostAddress() + "/24 dev " + here + "\n"
           "ip link set " + here + " up\n"
           "ip route add 224.0.0.0/4 dev " + here + "\n"
           "ip netns add " + space + "\n"
           "ip link set " + there + " netns " + space + "\n"
           "ip -n " + space + " link set lo up\n"
           "ip -n " + space + " addr add " + rendererAddress() + "/24 dev " + there + "\n"
           "ip -n " + space + " link set " + there + " up\n"
           "ip -n " + space + " route add 224.0.0.0/4 dev " + there + "\n";
  }
};

// The element's text in an answer, or empty.
inline std::string elementText(const std::string& xml, const std::string& name) {
  const auto open = xml.find("<" + name + ">");
  const auto close = xml.find("</" + name + ">");
  if (open == std::string::npos || close == std::string::npos || close < open) return {};
  return xml.substr(open + name.size() + 2, close - open - name.size() - 2);
}

struct CastLaneRig : testing::ModelRig {
  CastLaneRig() {
    castPlayer = &routed;
    airPlayLoopback = false;  // served where the renderer can fetch it
    makeModel();
  }
  ~CastLaneRig() {
    closeModel();
    routed.clearItem();
    steps([&] { return routed.settled(); }, 20s);  // the renderer's control task ends first
    here.settle();
  }

  // Runs the model, the local player and the renderer's poll until `done`, the rig's clock kept
  // at the pace of real time (the renderer plays in real time).
  bool steps(const std::function<bool()>& done, std::chrono::seconds bound = 60s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
      here.settle();
      if (done()) return true;
      if (queue.runPending() == 0) {
        std::this_thread::sleep_for(10ms);
        clock.advance(10ms);
      }
    }
    return done();
  }

  cast::SimulatedReceiver here{clock};
  platform::HttpClient http{platform::Clock::monotonic()};
  cast::RoutedCastPlayer routed{here, http, actor, clock};
};

class CastLane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!laneUnavailable.empty()) GTEST_SKIP() << laneUnavailable;
    for (const char* tool : {"ip", "gmediarender", "curl", "ffmpeg"}) {
      if (!kit::hasProgram(tool)) GTEST_SKIP() << "needs " << tool << " (scripts/netns installs the lane's packages)";
    }
    static int cases = 0;
    network_ = LaneNetwork::forCase(++cases);
    const auto made = kit::runProgram({"sh", "-c", network_->script()});
    ASSERT_EQ(made.status, 0) << made.output;
    // A minute of a small H.264 picture with two AAC tracks, the shape the rig's engines report.
    title_ = folder_.path() / "title.mp4";
    const auto encoded = kit::runFFmpeg({"-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=60", "-f", "lavfi", "-i",
                                             "sine=f=440:d=60:r=48000", "-f", "lavfi", "-i", "sine=f=660:d=60:r=48000",
                                             "-map", "0:v", "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset",
                                             "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "64k",
                                             "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra",
                                             title_.string()});
    ASSERT_EQ(encoded.status, 0) << encoded.output;
    renderer_ = kit::startProgram(
        kit::tiedToThisProcess({"ip", "netns", "exec", network_->space, "gmediarender", "-I", network_->there, "-f", rendererName,
                                    "-u", "7a1c0f3e-5b2d-4c8e-9f10-00000000ca57", "--gstout-videopipe",
                                    "fakesink sync=true", "--gstout-audiopipe", "fakesink sync=true", "--logfile",
                                    (folder_.path() / "gmediarender.log").string()}));
    ASSERT_GT(renderer_.pid, 0);
  }
  void TearDown() override {
    if (renderer_.pid > 0) kit::stopProgram(renderer_);
    if (!network_) return;
    // The pair goes with its end here at once, whenever the namespace itself goes.
    (void)kit::runProgram({"ip", "link", "del", network_->here});
    (void)kit::runProgram({"ip", "netns", "del", network_->space});
  }
  // This end's address, where the renderer fetches what is served here.
  std::string hostAddress() const { return network_->hostAddress(); }

  // The renderers that answer a search, asked again until one does (the renderer takes a moment).
  std::vector<cast::FoundRenderer> search(CastLaneRig& rig) {
    for (int attempt = 0; attempt < 15; ++attempt) {
      cast::SsdpSearch asked{.window = 1s, .maxWaitSeconds = 1};
      auto task = platform::async::spawn(rig.actor.executor(),
                                         cast::searchRenderers(rig.http, platform::Clock::monotonic(), asked));
      EXPECT_TRUE(rig.steps([&] { return task.isFinished(); }));
      auto found = task.wait();
      if (!found.empty()) return found;
    }
    return {};
  }

  // What the renderer answers `action` on AVTransport, asked with curl.
  std::string ask(const cast::FoundRenderer& renderer, const std::string& action) {
    const auto& service = renderer.description.avTransport;
    const std::string body = cast::soapRequestBody(service.type, action, {{"InstanceID", "0"}});
    const auto answered = kit::runProgram({"curl", "-s", "--max-time", "5", "-H", "Content-Type: text/xml; charset=\"utf-8\"",
                                               "-H", "SOAPACTION: " + cast::soapActionHeader(service.type, action),
                                               "--data-binary", body, service.control.text()});
    return answered.output;
  }
  std::string transportState(const cast::FoundRenderer& renderer) {
    return elementText(ask(renderer, "GetTransportInfo"), "CurrentTransportState");
  }
  double position(const cast::FoundRenderer& renderer) {
    return cast::parseUpnpTime(elementText(ask(renderer, "GetPositionInfo"), "RelTime")).value_or(-1);
  }

  kit::TempFolder folder_{"cast-lane"};
  std::filesystem::path title_;
  std::optional<LaneNetwork> network_;
  kit::RunningProgram renderer_;
};

}  // namespace tamsel::player::lane
