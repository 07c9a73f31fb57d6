#include "player/stats/player_stats.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "player/stats/tests/recording_library.h"

namespace tamsel::player {
namespace {
using testing::ModelRig;
using testing::RecordingLibrary;

struct StatsRig {
  ModelRig rig;
  RecordingLibrary library{rig};
  std::vector<std::string> logged;
  std::unique_ptr<PlayerStats> stats;

  StatsRig() {
    PlayerStats::Environment environment;
    environment.main = &rig.actor;
    environment.clock = &rig.clock;
    environment.displayRefresh = [] { return std::optional<int>(120); };
    environment.log = [this](std::string_view line) { logged.emplace_back(line); };
    environment.ledger = &rig.ledger;
    environment.cacheStats = [] { return JellyfinCache::Stats{}; };
    stats = std::make_unique<PlayerStats>(library, environment);
  }
  ~StatsRig() { end(); }
  // Stops the sampler's loops (logging or not) and lets them end before the rig goes.
  void end() {
    if (!stats) return;
    stats.reset();
    rig.actor.runPending();
  }
  // Moves the clock on in loop periods and runs the main queue until `done` holds; the statistics
  // loop's fetch runs on the pool, so each step also gives it a moment (false after about 10 s).
  bool drive(const std::function<bool()>& done) {
    for (int step = 0; step < 10'000; ++step) {
      rig.clock.advance(std::chrono::milliseconds(500));
      rig.actor.runPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void tickAfter(std::chrono::milliseconds step) {
    rig.clock.advance(step);
    stats->tick();
  }
};

JellyfinClient client(std::string server) { return JellyfinClient(std::move(server), JellyfinIdentity{"Tamsel"}, {}); }

TEST(PlayerStats, TickOfALocalFile) {
  StatsRig r;
  r.rig.open(testing::fixtureSource("two-tracks.mp4"));
  r.stats->tick();
  const auto& s = r.stats->sample();
  EXPECT_EQ(s.title, "Title");
  EXPECT_EQ(s.delivery, "local file");
  EXPECT_EQ(s.location, r.rig.engine().source()->name());
  EXPECT_EQ(s.streams, r.rig.engine().streams());
  EXPECT_EQ(s.duration, 10.0);
  EXPECT_EQ(s.videoPath, "scripted");
  EXPECT_EQ(s.fileBytes, r.rig.engine().source()->size());
  EXPECT_EQ(s.chapters, r.rig.model->chapters());
  EXPECT_FALSE(s.http || s.connection || s.server || s.userName);
  EXPECT_TRUE(s.throughput.empty());
  EXPECT_TRUE(s.engine.has_value());
  EXPECT_EQ(s.displayRefresh, 120);
  EXPECT_EQ(s.cpuPercent, std::nullopt);  // no previous reading
  EXPECT_TRUE(s.footprint.has_value());
  EXPECT_EQ(s.tamselError, "not connected");
  EXPECT_TRUE(r.stats->history().cpu.empty());

  r.tickAfter(std::chrono::milliseconds(500));
  EXPECT_TRUE(r.stats->sample().cpuPercent.has_value());
  EXPECT_GE(*r.stats->sample().cpuPercent, 0);
  EXPECT_EQ(r.stats->history().cpu.size(), 1u);  // pushed on the second tick
  for (int i = 0; i < 130; ++i) r.tickAfter(std::chrono::milliseconds(500));
  EXPECT_EQ(r.stats->history().footprint.size(), StatsHistory::length);
  EXPECT_EQ(r.stats->history().cpu.back(), r.stats->sample().cpuPercent);
  EXPECT_NE(r.stats->text().find("Title"), std::string::npos);
}

TEST(PlayerStats, NoEngineKeepsDefaultsAndStatesReadAsCaseNames) {
  StatsRig r;
  r.stats->tick();
  const auto& s = r.stats->sample();
  EXPECT_TRUE(s.delivery.empty() && s.location.empty());
  EXPECT_FALSE(s.engine.has_value());
  EXPECT_EQ(s.playhead, 0);
  EXPECT_EQ(PlayerStats::stateText(PlaybackEngineState{PlaybackEngineState::Kind::paused}), "paused");
  EXPECT_EQ(PlayerStats::stateText(PlaybackEngineState::failed("no \"codec\"\n")), "failed(\"no \\\"codec\\\"\\n\")");
}

TEST(PlayerStats, LocationNeverShowsAToken) {
  struct Case {
    std::string url, location, delivery;
  };
  const std::vector<Case> cases{
      {"https://media.example/Videos/abc/stream?static=true&api_key=SECRET&MediaSourceId=abc",
       "/Videos/abc/stream?static=true&MediaSourceId=abc", "direct play (static file)"},
      {"https://media.example/Videos/abc/main.m3u8?ApiKey=SECRET", "/Videos/abc/main.m3u8?", "HTTP stream"},
      {"https://media.example/Videos/abc/stream.mkv", "/Videos/abc/stream.mkv", "HTTP stream"},
      {"https://media.example/v?API_KEY=SECRET&a=1", "/v?a=1", "HTTP stream"},
      {"https://media.example/v?a=1&access_token=SECRET", "/v?a=1", "HTTP stream"},
      {"https://media.example/v?X-Emby-Token=SECRET&static=true", "/v?static=true", "direct play (static file)"},
      {"https://media.example/v?api%5Fkey=SECRET&b", "/v?b", "HTTP stream"},
      {"https://media.example/v?&&c=2", "/v?&&c=2", "HTTP stream"},
      {"not a url", "", "HTTP stream"},
  };
  for (const auto& c : cases) {
    const auto place = PlayerStats::httpPlace(c.url);
    EXPECT_EQ(place.location, c.location) << c.url;
    EXPECT_EQ(place.delivery, c.delivery) << c.url;
    EXPECT_EQ(place.location.find("SECRET"), std::string::npos);
  }
}

TEST(PlayerStats, ServerWatchFollowsTheServerTitle) {
  StatsRig r;
  r.library.stored = {JellyfinAccount{"http://127.0.0.1:9", std::nullopt, "u0", std::nullopt, "t0"},
                      JellyfinAccount{"http://127.0.0.1:9", std::nullopt, "u1", "ada", "t1"},
                      JellyfinAccount{"http://127.0.0.2:9", std::nullopt, "u2", "bea", "t2"}};
  r.library.client = client("http://127.0.0.1:9");
  r.stats->tick();
  ASSERT_TRUE(r.stats->sample().server.has_value());
  EXPECT_EQ(r.stats->sample().server->server, "http://127.0.0.1:9");
  EXPECT_EQ(r.stats->sample().userName, std::nullopt);  // the first sign-in of that server has no name
  r.library.client = client("http://127.0.0.2:9");
  r.stats->tick();
  EXPECT_EQ(r.stats->sample().server->server, "http://127.0.0.2:9");
  EXPECT_EQ(r.stats->sample().userName, "bea");
  r.library.client.reset();
  r.stats->tick();
  EXPECT_FALSE(r.stats->sample().server || r.stats->sample().userName);
}

TEST(PlayerStats, SpeechEngineStatisticsComeThroughTheBox) {
  StatsRig r;
  std::atomic<int> calls = 0;
  r.stats->setTamsel([&calls]() -> engine::TamselStats {
    if (++calls == 1) throw std::runtime_error("engine unreachable");
    engine::TamselStats stats;
    stats.thermalState = "fair";
    return stats;
  });
  r.stats->tick();  // no fetch has finished yet (the loop has not started): neither
  EXPECT_FALSE(r.stats->sample().tamsel || r.stats->sample().tamselError);
  r.stats->start();
  r.stats->start();  // once
  ASSERT_TRUE(r.drive([&] { return r.stats->sample().tamselError == "engine unreachable"; }));
  EXPECT_FALSE(r.stats->sample().tamsel.has_value());
  ASSERT_TRUE(r.drive([&] { return r.stats->sample().tamsel.has_value(); }));
  EXPECT_EQ(r.stats->sample().tamsel->thermalState, "fair");
  EXPECT_FALSE(r.stats->sample().tamselError.has_value());
  r.stats->stop();
  EXPECT_FALSE(r.stats->running());
  EXPECT_TRUE(r.drive([&] { return r.stats->loopsEnded(); }));
  r.stats->stop();  // idle: nothing
}

TEST(PlayerStats, LogPeriods) {
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases{
      {"5", 10},          {"+7", 14},        {"0", std::nullopt},   {"-3", std::nullopt},
      {"word", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}, {"5s", std::nullopt},
      {"4611686018427387904", std::nullopt},  // 2^62: 2 × N does not fit
      {"4611686018427387903", 9223372036854775806}, {"99999999999999999999", std::nullopt}};
  for (const auto& [value, period] : cases)
    EXPECT_EQ(PlayerStats::logPeriod(value), period) << (value ? value : "(unset)");
}

TEST(PlayerStats, EnvironmentLoggingEveryTenTicksAndStopRefused) {
  StatsRig r;
  r.stats->startLogging("0");
  r.stats->startLogging("word");
  EXPECT_FALSE(r.stats->running());
  EXPECT_TRUE(r.logged.empty());

  r.rig.open(testing::fixtureSource("two-tracks.mp4"));
  r.stats->startLogging("5");
  ASSERT_EQ(r.logged, std::vector<std::string>{"stats logging every 5 s"});
  r.stats->stop();
  EXPECT_TRUE(r.stats->running());
  r.logged.clear();
  for (int i = 0; i < 19; ++i) r.tickAfter(std::chrono::milliseconds(500));
  // Tick 10 logged the whole report: one entry per non-empty line.
  std::size_t nonEmpty = 0;
  const auto report = r.stats->text();
  for (std::size_t at = 0; at <= report.size();) {
    auto end = report.find('\n', at);
    if (end == std::string::npos) end = report.size();
    if (end > at) ++nonEmpty;
    at = end + 1;
  }
  EXPECT_EQ(r.logged.size(), nonEmpty);
  for (const auto& line : r.logged) EXPECT_TRUE(line.starts_with("STATS ") && line.size() > 6) << line;
  EXPECT_EQ(r.logged.front(), "STATS " + report.substr(0, report.find('\n')));
  r.tickAfter(std::chrono::milliseconds(500));  // tick 20
  EXPECT_EQ(r.logged.size(), 2 * nonEmpty);
}

}  // namespace
}  // namespace tamsel::player
