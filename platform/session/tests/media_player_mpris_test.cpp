// The MPRIS player on a private session bus, read and driven by independent clients: playerctl
// (metadata, status and position while playing, play-pause, play, pause, a skip back at 4 s that
// the player clamps to 0, set-position for the track only and inside the media) and gdbus monitor
// (PropertiesChanged carries only the values that changed, nothing for an unchanged republish;
// a jump of the position emits Seeked).
#include "platform/session/media_player_mpris.h"

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/session/tests/private_bus.h"

namespace tamsel::platform::session {
namespace {

using namespace std::chrono_literals;

// What the desktop asked, as it arrives on the bus thread.
class Commands {
 public:
  void add(std::string command) {
    // Told under the lock: the test may return and destroy this as soon as it sees the command.
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(command));
    arrived_.notify_all();
  }
  // Waits (bounded) until `count` commands have arrived; the commands so far.
  std::vector<std::string> await(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> seen_;
};

class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    if (previous) previousRuntime_ = previous;
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    auto served = MediaPlayerMpris::serve(bus_.connect(), clock_);
    ASSERT_TRUE(served) << served.error().description();
    player_ = std::move(*served);
  }
  void TearDown() override {
    player_.reset();
    if (previousRuntime_) ::setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
  }
  std::string playerctl(std::vector<std::string> arguments) {
    std::vector<std::string> argv{"playerctl", "--player=tamsel.instance" + std::to_string(::getpid())};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto finished = platform::testing::runProgram(argv, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()});
    std::string out = finished.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  double position() { return std::stod(playerctl({"position"})); }
  static NowPlayingInfo playing(double at) {
    return {.title = "Harbour Lights", .artist = "Atlas", .durationSeconds = 600, .artwork = {}, .elapsedSeconds = at,
            .rate = 1, .status = PlaybackStatus::playing};
  }

  platform::testing::TempFolder runtime_{"mpris-runtime"};
  std::optional<std::string> previousRuntime_;
  testing::PrivateBus bus_;
  ManualClock clock_;
  std::unique_ptr<MediaPlayerMpris> player_;
};

TEST_F(MprisTest, MetadataStatusAndPositionWhilePlaying) {
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
  auto info = playing(4);
  info.artwork = std::make_shared<const std::vector<std::uint8_t>>(png);
  player_->publish(info);
  const auto list = playerctl({"--list-all"});
  EXPECT_NE(list.find("tamsel.instance" + std::to_string(::getpid())), std::string::npos) << list;
  EXPECT_EQ(playerctl({"status"}), "Playing");
  EXPECT_EQ(playerctl({"metadata", "--format", "{{xesam:title}}|{{xesam:artist}}|{{mpris:length}}"}),
            "Harbour Lights|Atlas|600000000");
  const std::string art = playerctl({"metadata", "mpris:artUrl"});
  const std::string prefix = "file://" + (runtime_.path() / "tamsel").string() + "/mpris-art-";
  ASSERT_EQ(art.rfind(prefix, 0), 0u) << art;
  const std::string file = art.substr(std::string("file://").size());
  EXPECT_EQ(file.substr(file.size() - 4), ".png");
  std::ifstream copy(file, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(copy), {}), png);
  struct stat status {};
  ASSERT_EQ(::stat(file.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // playerctl adds the time since its own read while playing: within a bound, not to the bit.
  EXPECT_NEAR(position(), 4, 0.5);
  clock_.advance(2s);  // extrapolated at the published rate
  EXPECT_NEAR(position(), 6, 0.5);
  info.status = PlaybackStatus::paused;
  info.rate = 0;
  info.elapsedSeconds = 6;
  player_->publish(info);
  EXPECT_EQ(playerctl({"status"}), "Paused");
  clock_.advance(2s);
  EXPECT_EQ(playerctl({"position"}), "6.000000");

  player_->clear();
  EXPECT_EQ(playerctl({"status"}), "Stopped");
  EXPECT_FALSE(std::filesystem::exists(file));  // the copy goes with the title
}

TEST_F(MprisTest, CommandsDriveThePlayer) {
  Commands commands;
  // A player that clamps its seeks to the media, as the player model does, and republishes.
  double at = 4;
  auto republish = [&] { player_->publish(playing(at)); };
  player_->setCommands({.play = [&] { commands.add("play"); },
                        .pause = [&] { commands.add("pause"); },
                        .togglePlayPause = [&] { commands.add("toggle"); },
                        .skip =
                            [&](bool forward) {
                              at = std::clamp(at + (forward ? 10.0 : -10.0), 0.0, 600.0);
                              commands.add(forward ? "skip+" : "skip-");
                              republish();  // on the bus thread: publish runs there at once
                            },
                        .changePosition = [&](double seconds) { commands.add("at " + std::to_string(int(seconds))); }});
  playerctl({"play-pause"});  // nothing loaded: ignored
  republish();
  playerctl({"play-pause"});
  EXPECT_EQ(commands.await(1), std::vector<std::string>{"toggle"});
  playerctl({"play"});
  playerctl({"pause"});
  EXPECT_EQ(commands.await(3), (std::vector<std::string>{"toggle", "play", "pause"}));
  playerctl({"position", "3-"});  // back: 10 s whatever the offset, clamped at 0
  EXPECT_EQ(commands.await(4).back(), "skip-");
  EXPECT_NEAR(position(), 0, 0.5);
  playerctl({"position", "7"});
  EXPECT_EQ(commands.await(5).back(), "at 7");
  playerctl({"position", "9999"});  // past the end: ignored
  playerctl({"position", "1+"});
  EXPECT_EQ(commands.await(6), (std::vector<std::string>{"toggle", "play", "pause", "skip-", "at 7", "skip+"}));
  player_->setCommands({});
}

TEST_F(MprisTest, PropertiesChangedCarriesOnlyWhatChanged) {
  player_->publish(playing(4));
  auto monitor = platform::testing::startProgram(
      {"gdbus", "monitor", "--address", bus_.address(), "--dest", MediaPlayerMpris::busName(), "--object-path",
       MediaPlayerMpris::objectPath});
  // Its opening lines say that it watches the name; its first signal, that it hears the player's
  // (the owner it filters senders by can be learnt after that line, and a signal before it is lost).
  std::string line;
  while ((line = platform::testing::readLine(monitor)).find("is owned by") == std::string::npos) ASSERT_FALSE(line.empty());
  auto probe = playing(4);
  probe.status = PlaybackStatus::paused;
  bool probing = false;
  auto heard = [&] {
    player_->publish((probing = !probing) ? probe : playing(4));
    for (auto got = platform::testing::readLineWithin(monitor.output, 1s); got;
         got = platform::testing::readLineWithin(monitor.output, 1s))
      if (got->find("PropertiesChanged") != std::string::npos) return true;
    return false;
  };
  for (int round = 0; round < 20; ++round)
    if (heard()) break;
  if (probing) {  // back to playing at 4 s, now heard for certain
    player_->publish(playing(4));
    while ((line = platform::testing::readLine(monitor)).find("PropertiesChanged") == std::string::npos)
      ASSERT_FALSE(line.empty()) << "the monitor ended";
  }
  clock_.advance(2s);
  player_->publish(playing(6));  // only the position moved, as playing on moves it: no signal
  player_->publish(playing(30));  // a jump: Seeked, and no PropertiesChanged
  auto paused = playing(30);
  paused.status = PlaybackStatus::paused;
  paused.rate = 0;
  player_->publish(paused);
  auto next = paused;
  next.title = "Northern Sea";
  player_->publish(next);
  std::vector<std::string> signals, seeks;
  while (signals.size() < 2) {
    line = platform::testing::readLine(monitor);
    ASSERT_FALSE(line.empty()) << "the monitor ended";
    if (line.find("PropertiesChanged") != std::string::npos) signals.push_back(line);
    if (line.find(".Seeked") != std::string::npos) seeks.push_back(line);
  }
  platform::testing::stopProgram(std::move(monitor));
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NE(seeks[0].find("30000000"), std::string::npos) << seeks[0];
  EXPECT_NE(signals[0].find("'PlaybackStatus': <'Paused'>"), std::string::npos) << signals[0];
  EXPECT_NE(signals[0].find("'Rate': <0.0>"), std::string::npos) << signals[0];
  EXPECT_EQ(signals[0].find("Metadata"), std::string::npos) << signals[0];
  EXPECT_NE(signals[1].find("'xesam:title': <'Northern Sea'>"), std::string::npos) << signals[1];
  EXPECT_EQ(signals[1].find("PlaybackStatus"), std::string::npos) << signals[1];
}

}  // namespace
}  // namespace tamsel::platform::session
