// Dispatch, the stream registry, the credit ledger and live runs, against the scripted engine.
#include <dirent.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "link/server/credit_ledger.h"
#include "link/server/stats_conversion.h"
#include "link/server/tests/server_fixture.h"

namespace tamsel::link::testing {
namespace {

using protocol::ProtocolErrorCode;
using protocol::StreamID;

std::vector<float> samples(std::size_t count, float value = 0.25f) { return std::vector<float>(count, value); }

TEST(CreditLedgerTest, AdmitsWithinCreditAndInOrder) {
  CreditLedger ledger({4}, 4194304, 0);
  protocol::AudioFrame frame{{4}, 0, samples(1048576)};
  EXPECT_FALSE(ledger.admit(frame));
  auto exceeded = ledger.admit({{4}, 1048576, samples(1)});
  ASSERT_TRUE(exceeded);
  EXPECT_EQ(exceeded->code, ProtocolErrorCode::creditExceeded);
  EXPECT_EQ(exceeded->message, "4194308 audio bytes sent with 4194304 granted");
  EXPECT_EQ(exceeded->stream, StreamID{4});

  CreditLedger fresh({1}, 4194304, 0);
  auto gap = fresh.admit({{1}, 100, samples(10)});
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->code, ProtocolErrorCode::badRequest);
  EXPECT_EQ(gap->message, "audio from sample 100; expected 0");
  EXPECT_FALSE(fresh.admit({{1}, 0, samples(10)}));  // the refusal changed nothing
}

TEST(CreditLedgerTest, GrantsComeInSteps) {
  for (auto [initial, step] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {8, 4}, {16, 4}, {100, 25}, {262143, 65535}, {262144, 65536}, {4194304, 65536}}) {
    EXPECT_EQ(CreditLedger({1}, initial, 0).grantStep(), step) << initial;
  }
  CreditLedger ledger({2}, 4194304, 0);
  EXPECT_FALSE(ledger.consume(65535, 16383));
  auto grant = ledger.consume(1, 16384);
  ASSERT_TRUE(grant);
  EXPECT_EQ(*grant, (protocol::AudioCredit{{2}, 65536, 16384}));
  EXPECT_EQ(ledger.allowed(), 4194304u + 65536u);
}

TEST(StatsConversionTest, RulesOfUnitsAndThePack) {
  engine::TamselStats stats;
  stats.app.os = "Debian 12";
  stats.draftHead = true;
  stats.memory.mlxActiveBytes = -5;
  stats.memory.mlxPeakBytes = 7;
  stats.gate.interactiveSessions = 5000000000;
  stats.gate.backgroundWaitedSeconds = 1.5;
  protocol::Stats out = protocolStats(stats);
  EXPECT_FALSE(out.model);
  EXPECT_EQ(out.memory.mlxActiveBytes, 0u);
  EXPECT_EQ(out.memory.mlxPeakBytes, 7u);
  EXPECT_EQ(out.gate.interactiveSessions, 4294967295u);
  EXPECT_EQ(out.gate.backgroundWaited, protocol::MediaTime(1500000, 1000000));
  EXPECT_FALSE(engineStats(out).draftHead);  // the flags travel with the model only

  stats.pack = engine::TamselStats::Pack{};
  stats.pack->path = "/packs/qwen-small";
  EXPECT_EQ(protocolStats(stats).model->pack->id, "qwen-small");
  stats.pack->path.reset();
  out = protocolStats(stats);
  EXPECT_EQ(out.model->pack->id, "");
  EXPECT_TRUE(out.model->draftHead);
  out.memory.mlxCacheBytes = 18446744073709551615ull;
  const engine::TamselStats back = engineStats(out);
  EXPECT_FALSE(back.pack->id);
  EXPECT_EQ(back.memory.mlxCacheBytes, 9223372036854775807);
  EXPECT_DOUBLE_EQ(back.gate.backgroundWaitedSeconds, 1.5);
}

TEST(DispatchTest, RequestsAndRefusals) {
  ServerHarness harness;
  RawPeer client = harness.welcomed();
  client.send(single<ClientMessage::Stats>(protocol::RequestID{3}));
  auto error = client.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error, (protocol::ProtocolError{ProtocolErrorCode::unavailable, "no stats from this engine",
                                            protocol::RequestID{3}, {}, {}}));
  client.send(single<ClientMessage::Mods>(protocol::RequestID{4}));
  EXPECT_EQ(client.expect<ServerMessage::Error>().error.message, "mods were not offered on this connection");
  ClientMessage::JobGet jobGet;
  jobGet.request = protocol::RequestID{5};
  jobGet.job = protocol::JobID{platform::Uuid::random()};
  client.send({jobGet});
  error = client.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error, (protocol::ProtocolError{ProtocolErrorCode::unavailable, "File jobs are not served yet",
                                            protocol::RequestID{5}, {}, jobGet.job}));
  client.send(single<ClientMessage::LiveFinish>(StreamID{4}));
  error = client.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error, (protocol::ProtocolError{ProtocolErrorCode::unknownStream, "no open stream s4", {}, StreamID{4}, {}}));
}

TEST(DispatchTest, ModsErrorsTravelWithTheirCodeAndTheRequest) {
  ServerHarness harness;
  harness.engine->mods_ = true;  // offered, but the engine's listing is the default refusal
  RawPeer client = harness.welcomed();
  client.send(single<ClientMessage::Mods>(protocol::RequestID{11}));
  const protocol::ProtocolError noMods{ProtocolErrorCode::unavailable, "this engine has no mods", protocol::RequestID{11},
                                       {}, {}};
  EXPECT_EQ(client.expect<ServerMessage::Error>().error, noMods);
  client.send({ClientMessage::ChooseMod{protocol::RequestID{12}, protocol::ModChoice{std::string("fast")}}});
  auto chosen = noMods;
  chosen.request = protocol::RequestID{12};
  EXPECT_EQ(client.expect<ServerMessage::Error>().error, chosen);
}

TEST(LiveRunTest, DictationFinishesWithOneLiveDone) {
  ServerHarness harness;
  RawPeer client = harness.welcomed();
  client.send(liveStart(1));
  EXPECT_EQ(client.expect<ServerMessage::LiveReady>().payload, StreamID{1});
  client.sendAudio({1}, 0, samples(8000));
  client.sendAudio({1}, 8000, samples(8000));
  client.send(single<ClientMessage::LiveFinish>(StreamID{1}));
  client.send(single<ClientMessage::LiveFinish>(StreamID{1}));  // ignored: the run has ended its input
  std::vector<protocol::LiveTranscript> transcripts;
  std::vector<protocol::LiveProgress> progress;
  int done = 0;
  while (done == 0) {
    auto message = client.next();
    ASSERT_TRUE(message);
    if (auto* t = message->value.as<ServerMessage::LiveTranscript>()) transcripts.push_back(t->payload);
    if (auto* p = message->value.as<ServerMessage::LiveProgress>()) progress.push_back(p->payload);
    done += message->value.is<ServerMessage::LiveDone>();
  }
  ASSERT_EQ(transcripts.size(), 3u);
  EXPECT_EQ(transcripts[1].text, "w1 w2");
  EXPECT_EQ(transcripts[2].text, "w1 w2.");
  EXPECT_TRUE(transcripts[2].isFinal);
  EXPECT_EQ(transcripts[2].revision, 3u);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].audioThroughSample, 16000u);
  EXPECT_TRUE(harness.log.waitFor("live s1 end outcome=finished audio_s=1.00 feeds=2"));
  // Once the run has left the registry, a finish names an unknown stream; no second liveDone came.
  client.send(single<ClientMessage::LiveFinish>(StreamID{1}));
  auto next = client.next();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->value.is<ServerMessage::Error>());
  EXPECT_EQ(harness.engine->languages, std::vector<std::string>{"auto"});
}

TEST(LiveRunTest, RefusedAudioCancelsTheRun) {
  struct Case {
    std::uint64_t firstSample;
    std::size_t count;
    protocol::Limits limits;
    ProtocolErrorCode code;
  };
  for (const Case& c : {Case{5, 10, protocol::Limits::standard(), ProtocolErrorCode::badRequest},
                        Case{0, 300, protocol::Limits{16777216, 1024, 8}, ProtocolErrorCode::creditExceeded}}) {
    ServerHarness harness(c.limits);
    RawPeer client = harness.welcomed();
    client.send(liveStart(2));
    client.expect<ServerMessage::LiveReady>();
    client.sendAudio({2}, c.firstSample, samples(c.count));
    EXPECT_EQ(client.expect<ServerMessage::Error>().error.code, c.code);
    EXPECT_EQ(client.expect<ServerMessage::LiveDone>().payload, StreamID{2});
    EXPECT_TRUE(harness.log.waitFor("end outcome=" + std::string(name(c.code))));
    EXPECT_TRUE(harness.engine->session(0)->abandoned);
  }
}

TEST(LiveRunTest, RegistryLimitsAndTakenIds) {
  ServerHarness harness;
  RawPeer client = harness.welcomed();
  for (std::uint64_t id = 1; id <= 8; ++id) {
    client.send(liveStart(id));
    client.expect<ServerMessage::LiveReady>();
  }
  client.send(liveStart(4));
  auto error = client.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error.message, "stream s4 is already open");
  client.send(liveStart(9));
  error = client.expect<ServerMessage::Error>().error;
  EXPECT_EQ(error, (protocol::ProtocolError{ProtocolErrorCode::tooManyStreams, "8 streams are open", {}, StreamID{9}, {}}));
  // Handling is sequential: once the next request is answered, the session opened for s9 is released.
  client.send(single<ClientMessage::Status>(protocol::RequestID{1}));
  client.expect<ServerMessage::Status>();
  std::lock_guard lock(harness.engine->session(8)->mutex);
  EXPECT_TRUE(harness.engine->session(8)->abandoned);
}

std::size_t protocolThreads() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* entry = ::readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.starts_with("tamsel-protocol")) ++count;
    }
    ::closedir(tasks);
  }
  return count;
}

TEST(LiveRunTest, ConnectionEndCancelsRunsAndLeavesNoReader) {
  const auto endpoint = *EndpointID::fromHex(std::string(64, 'd'));
  ServerHarness harness;
  {
    RawPeer client = harness.welcomed(PeerIdentity::device(endpoint));
    client.send(liveStart(1));
    client.send(liveStart(2));
    client.expect<ServerMessage::LiveReady>();
    client.expect<ServerMessage::LiveReady>();
    // The peer vanishes while the server still writes transcripts: an error, never SIGPIPE.
    client.sendAudio({1}, 0, samples(1600));
    client.stream().close();
  }
  // "peer closed", or a reset when the peer left transcripts unread.
  ASSERT_TRUE(harness.log.waitFor("dddddddddd closed: "));
  ASSERT_TRUE(harness.log.waitFor("dddddddddd reader ended"));
  EXPECT_TRUE(harness.log.waitFor("live s1 end outcome=connection ended"));
  EXPECT_TRUE(harness.log.waitFor("live s2 end outcome=connection ended"));
  {
    // Scoped: a connection thread may still take the events' lock on its way out (below).
    std::lock_guard lock(harness.eventsLock);
    std::size_t started = 0, ended = 0, closed = 0;
    for (const auto& event : harness.events) {
      started += std::holds_alternative<MacLinkEvent::SessionStarted>(event.value);
      ended += std::holds_alternative<MacLinkEvent::SessionEnded>(event.value);
      closed += std::holds_alternative<MacLinkEvent::LinkClosed>(event.value);
    }
    EXPECT_EQ(started, 2u);
    EXPECT_EQ(ended, 2u);
    EXPECT_EQ(closed, 1u);
  }
  // The connection's threads log their end just before they return: wait, bounded, for them to go.
  for (int i = 0; i < 1000 && protocolThreads() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(protocolThreads(), 0u);
}

std::int64_t residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

// While the engine holds a session open, a peer that writes 100 MiB of audio is slowed by the
// socket: the server holds at most twice its largest frame, and afterwards handles every frame.
TEST(LiveRunTest, InboundIsBoundedWhileTheEngineHolds) {
  constexpr std::size_t frameSamples = 16000;
  constexpr std::size_t frames = 100 * 1024 * 1024 / (frameSamples * 4) + 1;
  ServerHarness harness(protocol::Limits{1 << 20, 1ull << 32, 8});
  harness.engine->holdOpen = true;
  RawPeer client = harness.welcomed();
  const std::int64_t before = residentKiB();
  client.send(liveStart(1));
  std::atomic<std::size_t> written{0};
  std::thread writer([&] {
    for (std::size_t i = 0; i < frames; ++i) {
      client.sendAudio({1}, i * frameSamples, samples(frameSamples, static_cast<float>(i)));
      written = i + 1;
    }
  });
  while (harness.engine->heldCount() == 0) std::this_thread::yield();
  // The writer stalls once the server's bound and the socket buffers are full.
  std::size_t seen = 0;
  for (int still = 0; still < 20; ++still) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (written != seen) {
      seen = written;
      still = 0;
    }
  }
  const std::int64_t grown = residentKiB() - before;
  std::cout << "while held: " << written.load() << " of " << frames << " frames written, resident +" << grown
            << " KiB\n";
  EXPECT_LT(written.load(), frames / 4);
  EXPECT_LT(grown, 48 * 1024);  // 2 MiB bound + socket buffers, far below 100 MiB
  harness.engine->releaseOpens();
  writer.join();
  client.expect<ServerMessage::LiveReady>();
  client.send(single<ClientMessage::LiveFinish>(StreamID{1}));
  client.expect<ServerMessage::LiveDone>();
  auto session = harness.engine->session(0);
  std::lock_guard lock(session->mutex);
  ASSERT_EQ(session->firstValues.size(), frames);
  for (std::size_t i = 0; i < frames; ++i) ASSERT_EQ(session->firstValues[i], static_cast<float>(i)) << i;
}

}  // namespace
}  // namespace tamsel::link::testing
