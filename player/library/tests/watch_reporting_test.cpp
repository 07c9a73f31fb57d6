// Watch reporting through the library against the media server stand-in, which records every
// request: the first report after 1 s watched, progress every 10 s (also while paused), one stop
// at the furthest point watched, an outage and a crash that lose nothing, and no token on disk.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "player/captions/launch_overrides.h"
#include "player/library/pending_watch_reports.h"
#include "player/library/tests/library_rig.h"
#include "player/model/player_model.h"
#include "player/model/watch_report.h"

namespace tamsel::player::testing {
namespace {

std::int64_t ticks(const nlohmann::json& body) { return body.at("PositionTicks").get<std::int64_t>(); }

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using WatchReporting = LibraryTest;

TEST_F(WatchReporting, StartAfterOneSecondThenEveryTenSecondsAndOneStopAtTheFurthestPoint) {
  makeLibrary();
  play(fixture::film, 0.0);
  ASSERT_TRUE(library->nowPlaying());
  const auto playSession = library->nowPlaying()->playSessionId;
  watch(0.8);
  EXPECT_TRUE(requestsOf(playingReports, 0).empty());
  watch(0.7);
  const auto first = requestsOf(playingReports, 1);
  ASSERT_EQ(first.size(), 1U);
  const auto startBody = body(first[0]);
  // Keys as the server's coder writes them; the position in 100 ns ticks.
  EXPECT_EQ(startBody.at("ItemId"), fixture::film);
  EXPECT_EQ(startBody.at("MediaSourceId"), fixture::filmSource);
  EXPECT_EQ(startBody.at("PlaySessionId"), playSession);
  EXPECT_EQ(startBody.at("PlayMethod"), "DirectPlay");
  EXPECT_EQ(startBody.at("IsPaused"), false);
  EXPECT_EQ(startBody.at("CanSeek"), true);
  EXPECT_GE(ticks(startBody), 10'000'000);
  EXPECT_LE(ticks(startBody), 15'000'000);
  EXPECT_EQ(ticks(startBody) % 1'000'000, 0);  // whole tenths: seconds × 10,000,000, rounded
  EXPECT_NE(first[0].header("Authorization").value_or("").find("Token=\"" + token_ + "\""), std::string::npos);
  // The accepted start goes again as progress at once.
  ASSERT_EQ(requestsOf(progressReports, 1).size(), 1U);

  // Paused: progress keeps coming every 10 s, marked paused.
  rig.engine().report(PlaybackEngineState{.kind = PlaybackEngineState::Kind::paused});
  rig.queue.runPending();
  advance(9.8);
  EXPECT_EQ(requestsOf(progressReports, 1).size(), 1U);
  advance(0.3);
  const auto periodic = requestsOf(progressReports, 2);
  ASSERT_EQ(periodic.size(), 2U);
  EXPECT_EQ(body(periodic[1]).at("IsPaused"), true);

  watch(5);
  const double furthest = rig.model->maxWatched();
  stop();
  const auto stops = requestsOf(stoppedReports, 1);
  ASSERT_EQ(stops.size(), 1U);
  EXPECT_EQ(ticks(body(stops[0])), std::llround(furthest * 10'000'000));
  EXPECT_EQ(body(stops[0]).at("PlaySessionId"), playSession);
  EXPECT_EQ(requestsOf(playingReports, 1).size(), 1U);
  EXPECT_NE(std::find(reportLines.begin(), reportLines.end(),
                      "REPORT stop queued after genuine playback; delivery pending"),
            reportLines.end());
}

TEST_F(WatchReporting, HalfASecondQueuesNothingAndTheOverrideSendsNothing) {
  makeLibrary();
  play(fixture::film, 0.0);
  watch(0.5);
  stop();
  EXPECT_NE(std::find(reportLines.begin(), reportLines.end(),
                      "REPORT closed without genuine playback or reporting disabled → no report"),
            reportLines.end());
  rig.overrides.set("report", "0");
  reportLines.clear();
  play(fixture::film, 0.0);
  watch(12);
  stop();
  rig.overrides.set("report", std::nullopt);
  for (const auto& request : server_->requests()) EXPECT_FALSE(request.path.starts_with("/Sessions/")) << request.path;
  EXPECT_EQ(std::count(reportLines.begin(), reportLines.end(), "REPORT reporting off (-report 0)"), 1);
  EXPECT_EQ(std::count_if(reportLines.begin(), reportLines.end(),
                          [](const std::string& line) { return line.find("no report") != std::string::npos ||
                                                               line.find("stop queued") != std::string::npos; }),
            0);
}

TEST_F(WatchReporting, AnOutageAndACrashLoseNoReport) {
  const auto file = folder.path() / "org.tamsel.Tamsel" / "pending-watch-reports.json";
  const auto outbox = [&] { return PendingWatchReports::decode(fileText(file)).value_or(std::vector<PendingWatchReports::Entry>{}); };
  // The stop comes while the failed start's request may still be on its way, or once the start
  // backs off and the worker sleeps until its retry.
  for (const bool afterBackOff : {false, true}) {
    SCOPED_TRACE(afterBackOff ? "stopped while the start backs off" : "stopped at once");
    server_->clearRequests();
    makeLibrary();
    server_->setFault(Fault::statusAnswer("/Sessions/*", 503));
    play(fixture::film, 0.0);
    watch(3);
    if (afterBackOff) {
      ASSERT_TRUE(rig.until([&] {
        const auto entries = outbox();
        return entries.size() == 1 && entries.front().attempts > 0 && entries.front().due > now();
      }));
    }
    stop();
    // The start failed and backs off; the stop replaced it in the outbox.
    ASSERT_FALSE(requestsOf(playingReports, 1).empty());
    const auto text = fileText(file);
    EXPECT_NE(text.find(fixture::film), std::string::npos);
    EXPECT_EQ(text.find(token_), std::string::npos);  // the file holds no credential
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A crash: the library goes with its report undelivered; a new one replays it. Not amid an
    // attempt, whose request could reach the server after the crash and count beside the replay.
    // The stop is due at once and goes at once, even while the start's retry waits out its
    // back-off; the clock stands still, so once every entry backs off, none is in flight.
    ASSERT_TRUE(rig.until([&] {
      const auto entries = outbox();
      return !entries.empty() && std::ranges::all_of(entries, [&](const PendingWatchReports::Entry& entry) {
        return entry.stopped && entry.due > now();
      });
    }));
    dropLibrary();
    server_->clearFaults();
    server_->clearRequests();
    makeLibrary();
    const auto starts = requestsOf(playingReports, 1);
    const auto stops = requestsOf(stoppedReports, 1);
    ASSERT_EQ(starts.size(), 1U);
    ASSERT_EQ(stops.size(), 1U);
    EXPECT_EQ(body(starts[0]).at("ItemId"), fixture::film);
    EXPECT_EQ(body(stops[0]).at("PlaySessionId"), body(starts[0]).at("PlaySessionId"));
    EXPECT_TRUE(requestsOf(progressReports, 0).empty());
    EXPECT_TRUE(rig.until([&] { return fileText(file) == "[]"; }));
  }
}

TEST_F(WatchReporting, ASignedOutAccountParksUntilABrowserIsMade) {
  makeLibrary();
  library->signOut(accounts->accounts().front());
  play(fixture::film, 0.0);
  watch(1.5);
  stop();
  advance(1);
  for (const auto& request : server_->requests()) EXPECT_FALSE(request.path.starts_with("/Sessions/")) << request.path;
  EXPECT_NE(std::find(reportLines.begin(), reportLines.end(),
                      "REPORT watch report deferred: matching account unavailable"),
            reportLines.end());
  // Signing in again and opening the server's library releases it.
  accounts->add(session(), std::nullopt, std::string(fixture::userName));
  library->browser(accounts->accounts().front());
  EXPECT_EQ(requestsOf(playingReports, 1).size(), 1U);
  EXPECT_EQ(requestsOf(stoppedReports, 1).size(), 1U);
}

TEST(WatchReportRules, StartThresholdStopPositionAndOutcome) {
  EXPECT_FALSE(WatchReport::shouldStart(0.99));
  EXPECT_TRUE(WatchReport::shouldStart(1.0));
  EXPECT_EQ(WatchReport::stopPosition(true, 3590, 100, 600), 3590);
  EXPECT_EQ(WatchReport::stopPosition(false, 3590, 120, 600), 600);
  EXPECT_EQ(WatchReport::stopPosition(false, 100, 700, 600), 700);
  using Outcome = WatchReport::StopOutcome;
  for (const bool live : {false, true})
    for (const bool started : {false, true}) EXPECT_EQ(WatchReport::stopOutcome(false, live, started), Outcome::nothing);
  EXPECT_EQ(WatchReport::stopOutcome(true, true, true), Outcome::reportStopped);
  EXPECT_EQ(WatchReport::stopOutcome(true, false, true), Outcome::closedWithoutPlayback);
  EXPECT_EQ(WatchReport::stopOutcome(true, true, false), Outcome::closedWithoutPlayback);
}

TEST(ReportScope, IsTheDigestOfServerAndUserWithoutTheToken) {
  const auto scope = MediaLibrary::reportScope("http://host:8096", "alice");
  // printf 'http://host:8096\nalice' | sha256sum
  EXPECT_EQ(scope, "e5ef5b46da6d9d6d888318cb96c4c612b88a8c212023e1849b000f6b89a766d0");
  EXPECT_NE(scope, MediaLibrary::reportScope("http://host:8096/", "alice"));
}

}  // namespace
}  // namespace tamsel::player::testing
