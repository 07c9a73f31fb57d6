// The cast road's seek in what the player asks the media server for: the stand-in's HLS title in
// both segment forms (fragmented MP4 and MPEG-TS), prepared on the simulated receiver at the start
// and mid-title. The first frame shown is the one ffprobe lists first at or after the position
// (read from the same playlist, front to back), and playback goes on from there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/cast/simulated_receiver.h"
#include "platform/os/clock.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "player/cast/cast_session.h"
#include "player/testing/media_server_stand_in.h"

namespace tamsel::player {
namespace {

namespace async = platform::async;
using Session = VideoAirPlaySession;
using namespace std::chrono_literals;

struct Form {
  const char* container;  // the SegmentContainer the player asks for
  const char* name;
};
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

class ServerTitleSeek : public ::testing::TestWithParam<Form> {
 protected:
  ServerTitleSeek() { server.addToken("casttoken", testing::fixture::userId); }
  ~ServerTitleSeek() override {
    if (session) session->stop();
    main.runPending();
    receiver.settle();
    main.runPending();
  }
  std::string url() const {
    return server.url("/Videos/" + std::string(testing::fixture::film) + "/master.m3u8?MediaSourceId=" +
                      std::string(testing::fixture::filmSource) + "&SegmentContainer=" + GetParam().container +
                      "&api_key=casttoken");
  }
  // The video frames' times from the title's start, as ffprobe reads the playlist front to back.
  std::vector<double> probedFrames() const {
    const std::string quoted = "'" + url() + "'";
    const double start = std::atof(platform::testing::commandOutput(
        "ffprobe -v error -show_entries format=start_time -of csv=p=0 " + quoted).c_str());
    std::istringstream lines(platform::testing::commandOutput(
        "ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time -of csv=p=0 " + quoted));
    std::vector<double> frames;
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line != "N/A") frames.push_back(std::atof(line.c_str()) - start);
    return frames;
  }
  bool runUntil(const std::function<bool()>& done, int steps = 4000) {
    for (int i = 0; i < steps; ++i) {
      receiver.settle();
      if (done()) return true;
      if (main.runPending() == 0) clock.advance(20ms);
    }
    return done();
  }

  platform::testing::TempFolder folder{"cast-server-seek"};
  testing::MediaServerStandIn server{{.folder = folder.path()}};
  platform::ManualClock clock;
  platform::MainQueue queue;
  async::MainActor main{queue};
  platform::cast::SimulatedReceiver receiver{clock};
  std::shared_ptr<Session> session;
};

TEST_P(ServerTitleSeek, PreparesAtTheStartAndMidTitleAndPlaysOnFromThere) {
  const std::vector<double> frames = probedFrames();
  ASSERT_GT(frames.size(), 250U) << "ffprobe read the " << GetParam().name << " title";
  for (const double at : {0.0, 5.0, 9.3}) {
    SCOPED_TRACE(testing::fixture::film.data() + std::string(" at ") + std::to_string(at));
    double expected = -1;
    for (double frame : frames)
      if (frame >= at - 1e-3) {
        expected = frame;
        break;
      }
    ASSERT_GE(expected, 0);
    if (session) session->stop();
    session = Session::make(receiver, main, clock, 20s);
    auto task = async::spawn(main.executor(), session->prepare({.url = url(), .at = at, .playing = true}));
    ASSERT_TRUE(runUntil([&] { return task.isFinished(); }));
    const auto prepared = task.wait();
    ASSERT_TRUE(prepared) << "the position was not restored; " << receiver.failure().value_or("");
    ASSERT_TRUE(receiver.firstFrameTime());
    EXPECT_NEAR(*receiver.firstFrameTime(), expected, 1e-3);
    session->activate(1);
    ASSERT_TRUE(runUntil([&] { return receiver.position() >= expected + 1 || receiver.failure(); }));
    EXPECT_FALSE(receiver.failure()) << *receiver.failure();
  }
}

INSTANTIATE_TEST_SUITE_P(SegmentForms, ServerTitleSeek,
                         ::testing::Values(Form{"mp4", "fragmented MP4"}, Form{"ts", "MPEG-TS"}),
                         [](const auto& info) { return std::string(info.param.container); });

}  // namespace
}  // namespace tamsel::player
