// The socket server against an independent extension (tests/tab_extension.py: python3-websockets and
// the handshake on python3-cryptography), with hosts over scripted lanes.
#include <algorithm>
#include <chrono>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/child_process.h"
#include "platform/testing/eventually.h"
#include "platform/testing/process_counts.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "tab-captions/tests/socket_rig.h"

namespace tamsel::tab_captions {
namespace {

using namespace std::chrono_literals;
using platform::testing::runProgram;
using platform::testing::startProgram;

using testing::kOrigin;
using testing::SocketRig;
using testing::waitFor;

TEST(TabSocketServer, AnExtensionGetsLiveTextAndCuesFromItsHost) {
  platform::testing::TempFolder folder("tab-socket");
  const auto wav = folder.path() / "hello.wav";
  platform::testing::runCommand("espeak-ng --stdout 'hello world' | sox -t wav - -r 16000 -c 1 -b 16 '" + wav.string() + "'");
  SocketRig rig;
  rig.live.reply = [](int, std::int64_t) {
    engine::TranscriptSnapshot snapshot;
    snapshot.transcript = "hello world";
    snapshot.detectedLanguage = "English";
    return snapshot;
  };
  rig.captioner->segments = {testing::segment(0.2, 0.6, {{0.2, 0.6, {"hello world"}, {}}})};
  rig.start();

  auto result = rig.run("captions", kOrigin, {wav.string()});
  ASSERT_EQ(result["status"], 0) << result.dump();
  const auto& messages = result["messages"];
  ASSERT_GE(messages.size(), 3u) << result.dump();
  EXPECT_EQ(messages[0]["type"], "ready");
  EXPECT_EQ(messages[0]["pulse"], 1.0);
  // The live and segments lanes run side by side: their messages come in either order.
  bool live = false;
  const nlohmann::json* found = nullptr;
  for (const auto& message : messages) {
    live = live || (message["type"] == "live" && message["text"] == "hello world");
    if (message["type"] == "cues") found = &message;
  }
  EXPECT_TRUE(live) << result.dump();
  ASSERT_NE(found, nullptr) << result.dump();
  const auto& cues = *found;
  EXPECT_EQ(cues["videoId"], "v1");
  EXPECT_NEAR(cues["cues"][0]["start"].get<double>(), 3.2, 1e-6);  // media 3.0 at the run's first sample
  EXPECT_EQ(cues["cues"][0]["lines"], nlohmann::json::array({"hello world"}));
  waitFor([&] {
    std::lock_guard lock(rig.mutex);
    return rig.closed.size() == 1;
  });
  EXPECT_TRUE(rig.logged("extension authenticated from 127.0.0.1:"));
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(rig.counts, (std::vector<std::int64_t>{1, 0}));
}

TEST(TabSocketServer, RefusalsAndClosings) {
  struct Case {
    const char* scenario;
    std::string origin;
    TrustStatus verdict;
    nlohmann::json expected;  // fields of the client's result
    const char* logLine;
  };
  for (const Case& c : std::vector<Case>{
           {"text", "chrome-extension://wrong", TrustStatus::accepted, {{"refused", 403}},
            "refused a socket from origin chrome-extension://wrong"},
           {"text", "-", TrustStatus::accepted, {{"refused", 403}}, "refused a socket from origin "},
           {"text", std::string(kOrigin) + "/", TrustStatus::accepted, {{"refused", 403}}, "refused a socket"},
           {"text", kOrigin, TrustStatus::unknownKey, {{"status", 1}}, "extension key refused (unknownKey); closing"},
           {"text", kOrigin, TrustStatus::cannotCheck, {{"status", 2}}, "extension key refused (cannotCheck); closing"},
           {"text", kOrigin, TrustStatus::accepted, {{"status", 0}}, "a text message on the extension socket; closing"},
           {"limit", kOrigin, TrustStatus::accepted, {{"status", 0}, {"closed", 1009}}, "extension disconnected"},
       }) {
    SCOPED_TRACE(std::string(c.scenario) + " " + c.origin);
    SocketRig rig;
    rig.verdict = c.verdict;
    rig.start();
    auto result = rig.run(c.scenario, c.origin);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(result[key], value) << result.dump();
    if (result.contains("status")) {
      EXPECT_NE(result["closed"], nullptr) << result.dump();
    }
    if (std::string(c.scenario) == "limit") {
      // The largest message arrived (its JSON is no tab message) and the connection stayed open.
      EXPECT_EQ(result["answer"]["type"], "error");
      EXPECT_TRUE(result["answer"]["message"].get<std::string>().starts_with("bad message: "));
    }
    rig.server->settle();
    EXPECT_TRUE(rig.logged(c.logLine));
    std::lock_guard lock(rig.mutex);
    EXPECT_EQ(rig.hosts.size(), c.verdict == TrustStatus::accepted && c.expected.contains("status") ? 1u : 0u);
  }
}

TEST(TabSocketServer, AHandshakeNotDoneInTenSecondsIsClosed) {
  SocketRig rig;
  rig.start();
  auto client = startProgram(rig.client("silent"));
  waitFor([&] { return rig.logged("extension socket from 127.0.0.1:"); });
  rig.server->settle();
  rig.clock.advance(9s);
  rig.server->settle();
  EXPECT_FALSE(rig.logged("extension handshake not done in time; closing"));
  rig.clock.advance(1s);
  auto finished = platform::testing::finishProgram(client);
  EXPECT_EQ(finished.status, 0);
  auto result = nlohmann::json::parse(finished.output, nullptr, false);
  EXPECT_NE(result["closed"], nullptr) << finished.output;
  EXPECT_TRUE(rig.logged("extension handshake not done in time; closing"));
}

// The flood of the finding: silent connections and ones that send a byte a second after
// "GET / HTTP/1.1", more than the server holds untrusted, from three programs: the first two fill
// their shares and so the cap; the third takes places of theirs, the oldest of whichever holds the
// most, until it holds its share of the three (six of 16), and the rest of it is closed at accept,
// with one log line for each; the rest are closed at the handshake's deadline (the rig's clock,
// counted from the accept); an extension then connects and authenticates while the flooding programs
// still run, and the process's descriptors and threads come back to their level.
TEST(TabSocketServer, AnUntrustedFloodIsCappedAndClosedAtTheHandshakeDeadline) {
  SocketRig rig;
  rig.start();
  const auto before = platform::testing::processCounts();
  const std::string target = "tcp:127.0.0.1:" + std::to_string(rig.server->boundPort());
  const int share = static_cast<int>(TabSocketServer::untrustedPerProcess), limit = static_cast<int>(TabSocketServer::untrustedLimit);
  {
    platform::testing::Flood first(target, share, "GET / HTTP/1.1\\r\\n");
    ASSERT_TRUE(platform::testing::eventually([&] { return first.state().open == share; }));
    platform::testing::Flood second(target, limit - share, "GET / HTTP/1.1\\r\\n");
    ASSERT_TRUE(platform::testing::eventually([&] { return second.state().open == limit - share; }));
    platform::testing::Flood third(target, 10, "GET / HTTP/1.1\\r\\n");
    ASSERT_TRUE(platform::testing::eventually([&] { return third.state().closed == 4 && third.state().open == 6; })) << third.state().open;
    ASSERT_TRUE(platform::testing::eventually([&] { return first.state().open == 5 && second.state().open == 5; }))
        << first.state().open << " " << second.state().open;
    rig.clock.advance(TabSocketServer::handshakeTimeout - 1ms);
    EXPECT_EQ(first.state().open + second.state().open + third.state().open, limit);
    rig.clock.advance(1ms);
    ASSERT_TRUE(platform::testing::eventually([&] { return first.state().open + second.state().open + third.state().open == 0; }));
    auto result = rig.run("text", kOrigin);
    EXPECT_EQ(result["status"], 0) << result.dump();
    EXPECT_TRUE(rig.logged("extension authenticated from 127.0.0.1:"));
  }
  rig.server->settle();
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(std::count_if(rig.log.begin(), rig.log.end(), [](const std::string& line) { return line.find("refused") != std::string::npos; }), 1)
      << "one line for the refusals";
  EXPECT_TRUE(std::ranges::any_of(rig.log, [](const std::string& line) {
    return line.starts_with("extension socket: refused 1 connection at accept: 16 peers not yet trusted, the most it holds (from ");
  }));
  EXPECT_EQ(std::count_if(rig.log.begin(), rig.log.end(), [](const std::string& line) { return line.find("displaced") != std::string::npos; }), 1)
      << "one line for the displacements";
}

// Two programs of this user each holding its share of the untrusted places, every place they lose
// taken again at once (reconnect loops): the extension upgrades and authenticates while they run, in
// place of the oldest connection of one of them.
TEST(TabSocketServer, TwoProgramsHoldingEveryPlaceLeaveRoomForTheExtension) {
  SocketRig rig;
  rig.start();
  const auto before = platform::testing::processCounts();
  const std::string target = "tcp:127.0.0.1:" + std::to_string(rig.server->boundPort());
  const int share = static_cast<int>(TabSocketServer::untrustedPerProcess);
  {
    platform::testing::Flood first(target, share, "GET / HTTP/1.1\\r\\n", {"--loop", "60"});
    platform::testing::Flood second(target, share, "GET / HTTP/1.1\\r\\n", {"--loop", "60"});
    ASSERT_TRUE(platform::testing::eventually([&] { return first.state().open + second.state().open == 2 * share; }));
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto started = std::chrono::steady_clock::now();
      auto result = rig.run("text", kOrigin);
      EXPECT_EQ(result["status"], 0) << result.dump();
      EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "the client's own start included";
    }
  }
  rig.server->settle();
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  EXPECT_TRUE(rig.logged("extension socket: displaced 1 peer not yet trusted for a source below its share"));
}

// A reconnect loop from one program of this user (each connection says half a request and waits;
// each refused one connects again at once) holds no more than its process's share: the extension
// upgrades and authenticates while it runs.
TEST(TabSocketServer, OneProgramsReconnectLoopHoldsItsShare) {
  SocketRig rig;
  rig.start();
  const auto before = platform::testing::processCounts();
  {
    platform::testing::Flood flood("tcp:127.0.0.1:" + std::to_string(rig.server->boundPort()), 50, "GET / HTTP/1.1\\r\\n",
                                   {"--loop", "30"});
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().connects > 1'000; }));
    auto result = rig.run("text", kOrigin);
    EXPECT_EQ(result["status"], 0) << result.dump();
  }
  rig.server->settle();
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  EXPECT_TRUE(rig.logged(" peers not yet trusted from one source, the most it holds from one (from pid "));
}

std::string upgradeFrom(const std::string& origin) {
  return "GET / HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\nConnection: Upgrade\\r\\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\nOrigin: " + origin + "\\r\\n\\r\\n";
}

// Peers refused after one bad message (a text frame) that never answer the close: all gone at the
// close deadline, and the extension is served after them.
TEST(TabSocketServer, PeersThatIgnoreTheCloseAreGoneAtTheCloseDeadline) {
  SocketRig rig;
  rig.start();
  const auto before = platform::testing::processCounts();
  const int count = static_cast<int>(TabSocketServer::untrustedPerProcess);
  {
    platform::testing::Flood flood("tcp:127.0.0.1:" + std::to_string(rig.server->boundPort()), count, upgradeFrom(kOrigin),
                                   {"--then", "\\x81\\x81\\x00\\x00\\x00\\x00x"});
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closing == count; })) << flood.state().open;
    rig.clock.advance(2s - 1ms);
    EXPECT_EQ(flood.state().open, count);
    rig.clock.advance(1ms);
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == count; }));
    EXPECT_EQ(rig.run("text", kOrigin)["status"], 0);
  }
  rig.server->settle();
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
}

// A reconnect loop from another user's program (a child that becomes "nobody"; needs root) is
// refused at accept, in one log line, and the extension upgrades and authenticates while it runs.
TEST(TabSocketServer, AnotherUsersReconnectLoopIsRefusedAtAccept) {
  if (::geteuid() != 0) GTEST_SKIP() << "a peer of another user needs root to become that user";
  SocketRig rig;
  rig.start();
  const auto before = platform::testing::processCounts();
  {
    platform::testing::Flood flood("tcp:127.0.0.1:" + std::to_string(rig.server->boundPort()), 50, "GET / HTTP/1.1\\r\\n",
                                   {"--loop", "30", "--uid", "65534"});
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().connects > 2'000; }));
    const auto started = std::chrono::steady_clock::now();
    auto result = rig.run("text", kOrigin);
    EXPECT_EQ(result["status"], 0) << result.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the client's own start included";
  }
  rig.server->settle();
  EXPECT_TRUE(platform::testing::eventually([&] { return platform::testing::processCounts().atMost(before); }));
  std::lock_guard lock(rig.mutex);
  EXPECT_EQ(std::count_if(rig.log.begin(), rig.log.end(), [](const std::string& line) { return line.find("is not this user's") != std::string::npos; }), 1);
  EXPECT_TRUE(std::find(rig.log.begin(), rig.log.end(), "extension socket: refused 1 connection at accept: uid 65534 is not this user's") !=
              rig.log.end());
}

// 1,000 upgrades with a made-up Origin of 300 bytes: one line a minute on the guard's clock, with the
// origin cut to its bound and escaped.
TEST(TabSocketServer, RefusedOriginsAddALineAMinute) {
  SocketRig rig;
  rig.start();
  const std::string origin = std::string(300, 'a') + "\"";
  for (int round = 0; round < 2; ++round) {
    platform::testing::Flood flood("tcp:127.0.0.1:" + std::to_string(rig.server->boundPort()), round == 0 ? 1'000 : 1, upgradeFrom(origin),
                                   {"--then", ""});
    ASSERT_TRUE(platform::testing::eventually([&] { return flood.state().closed == (round == 0 ? 1'000 : 1); }));
    rig.server->settle();
    rig.clock.advance(60s);
  }
  rig.server->settle();
  std::lock_guard lock(rig.mutex);
  std::vector<std::string> refused;
  for (const auto& line : rig.log) {
    if (line.find("refused") != std::string::npos) refused.push_back(line);
  }
  ASSERT_EQ(refused.size(), 2u) << ::testing::PrintToString(refused);
  EXPECT_EQ(refused[0], "refused a socket from origin " + std::string(80, 'a') + "…");
  EXPECT_TRUE(refused[1].ends_with(" refusals since the last such line)")) << refused[1];
  for (const auto& line : refused) EXPECT_LT(line.size(), 200u) << line;
}

TEST(TabSocketServer, AnExtensionThatStopsReadingIsClosedAndRevalidationClosesRevokedKeys) {
  for (bool revalidate : {false, true}) {
    SCOPED_TRACE(revalidate ? "revalidate" : "stall");
    SocketRig rig;
    rig.start();
    auto client = startProgram(rig.client("stall"));
    EXPECT_EQ(platform::testing::readLine(client), R"({"stalled": true})");
    waitFor([&] {
      std::lock_guard lock(rig.mutex);
      return rig.sends.size() == 1;
    });
    if (revalidate) {
      rig.server->revalidate([](const platform::P256PublicKeyBytes&) { return true; });
      rig.server->settle();
      EXPECT_FALSE(rig.logged("no longer authorised"));
      rig.server->revalidate([](const platform::P256PublicKeyBytes&) { return false; });
      rig.server->settle();
      EXPECT_TRUE(rig.logged("closing an extension connection whose key is no longer authorised"));
    } else {
      LiveText big;
      big.text = std::string(512 * 1024, 'a');
      for (int k = 0; k < 64 && !rig.logged("extension not reading"); ++k) {
        rig.sends[0](big);
        rig.server->settle();
      }
      EXPECT_TRUE(rig.logged("extension not reading ("));
    }
    rig.server->settle();
    {
      std::lock_guard lock(rig.mutex);
      EXPECT_EQ(rig.counts, (std::vector<std::int64_t>{1, 0}));
      EXPECT_EQ(rig.closed.size(), 1u);
    }
    platform::testing::stopProgram(client);
  }
}

}  // namespace
}  // namespace tamsel::tab_captions
