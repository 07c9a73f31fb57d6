// Caption runs over a socket pair, against a scripted reporting captioner.
#include <algorithm>
#include <thread>
#include <variant>

#include "engine/captions/tests/caption_drain.h"
#include "link/server/caption_conversion.h"
#include "link/server/remote_caption_engine.h"
#include "link/server/tests/server_fixture.h"

namespace tamsel::link::testing {
namespace {

using protocol::ProtocolErrorCode;
using protocol::StreamID;

// Captions each second of the window as one segment once its audio has arrived, on its own thread
// (the test joins it); a failed read ends the stream with the error.
class ScriptedCaptioner final : public engine::ReportingCaptionEngine {
 public:
  explicit ScriptedCaptioner(int64_t short_ = 0) : short_(short_) {}
  ~ScriptedCaptioner() override { join(); }
  int64_t readThrough(int64_t count, int64_t to) override { return std::min(count, to - short_); }
  engine::CaptionWindowReport report() override {
    std::lock_guard lock(mutex_);
    return report_;
  }
  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource> source,
                                                                  int64_t from, std::optional<int64_t> to) override {
    auto [stream, out] = platform::async::AsyncStream<engine::CaptionedSegment>::make();
    thread_ = std::thread([this, source, from, end = to.value_or(source->count()), out] {
      for (int64_t at = from, index = 0; at < end; at += 16000, ++index) {
        const int64_t upto = std::min(end, at + 16000);
        auto samples = source->samples(at, upto);
        if (!samples) return out.finish(std::make_exception_ptr(engine::CaptionError{samples.error().message}));
        engine::CaptionedSegment segment;
        segment.source = {index, {at, upto}, engine::CaptionLanguage{"English"}, "", "second " + std::to_string(index),
                          engine::ASRDecodeResult::Stop::eos, {{"second", double(at) / 16000, double(upto) / 16000, false}}};
        segment.sourceCues = {{double(at) / 16000, double(upto) / 16000, {segment.source.text}, std::nullopt}};
        {
          std::lock_guard lock(mutex_);
          report_.segments += 1;
          produced.push_back(segment);
        }
        out.yield(segment);
      }
      out.finish();
    });
    return std::move(stream);
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::vector<engine::CaptionedSegment> produced;

 private:
  const int64_t short_;
  std::mutex mutex_;
  engine::CaptionWindowReport report_{.batches = 2, .wordTiming = "timing head (scripted)", .pack = "tiny"};
  std::thread thread_;
};

ClientMessage captionStart(std::uint64_t from, std::uint64_t to, std::uint64_t count) {
  return {ClientMessage::CaptionStart{{StreamID{5}, from, to, count, std::nullopt, {}, protocol::CaptionEngine::segments,
                                       std::nullopt}}};
}
std::vector<float> ramp(std::uint64_t from, std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = float(from + i) / 65536;
  return samples;
}

// A harness whose streams start with one second of credit.
protocol::Limits oneSecondOfCredit() {
  auto limits = protocol::Limits::standard();
  limits.initialAudioCreditBytes = 64000;
  return limits;
}

TEST(CaptionRunTest, AWindowIsCaptionedUnderCreditAndEndsWithItsReport) {
  ServerHarness harness(oneSecondOfCredit());
  auto captioner = std::make_shared<ScriptedCaptioner>();
  harness.engine->captioner_ = captioner;
  RawPeer client = harness.welcomed();
  client.send(captionStart(0, 48000, 48000));
  EXPECT_EQ(client.expect<ServerMessage::CaptionAccepted>(), (ServerMessage::CaptionAccepted{StreamID{5}, 48000}));
  std::vector<protocol::CaptionSegment> segments;
  std::optional<protocol::CaptionWindowReport> report;
  std::vector<std::uint64_t> credits;
  // Reads on until `wanted` holds, keeping the segments, credits and report on the way.
  auto readUntil = [&](const std::function<bool()>& wanted) {
    while (!wanted()) {
      auto message = client.next();
      ASSERT_TRUE(message);
      if (auto* s = message->value.as<ServerMessage::CaptionSegment>()) segments.push_back(s->segment);
      if (auto* credit = message->value.as<ServerMessage::Credit>()) credits.push_back(credit->payload.consumedThroughSample);
      if (auto* done = message->value.as<ServerMessage::CaptionDone>()) {
        ASSERT_TRUE(done->report);
        report = done->report;
      }
    }
  };
  for (std::uint64_t at = 0; at < 48000; at += 16000) {
    client.sendAudio({5}, at, ramp(at, 16000));
    // One second of credit: the next second goes once the captioner has read this one.
    if (at + 16000 < 48000) readUntil([&] { return !credits.empty() && credits.back() == at + 16000; });
  }
  readUntil([&] { return report.has_value(); });
  captioner->join();
  ASSERT_EQ(segments.size(), 3u);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(segments[i].wordTiming, protocol::WordTiming::timingHead);
    EXPECT_EQ(engineSegment(segments[i]), captioner->produced[i]) << i;
  }
  EXPECT_EQ(report->segments, 3u);
  EXPECT_EQ(report->pack, "tiny");
  ASSERT_TRUE(harness.log.waitFor("end window=0.0–3.0 s"));
  EXPECT_TRUE(harness.log.find("captions s5 start window=0.0–3.0 s read_through_s=3.0 source=auto targets= engine=segments words=timingHead"));
  EXPECT_TRUE(harness.log.find("outcome=finished segments=3 first_segment_ms="));
}

TEST(CaptionRunTest, RefusedAudioAndCancelsEndTheWindowWithItsReport) {
  struct Case {
    std::string name;
    int64_t readShort;  // how far before the window's end the captioner stops reading
    std::uint64_t credit;
    std::vector<std::pair<std::uint64_t, std::size_t>> frames;
    bool cancel;
    std::optional<protocol::ProtocolError> error;
    std::string reason;
  };
  const std::vector<Case> cases{
      {"cancel mid-window", 0, 64000, {{0, 16000}}, true, std::nullopt, "cancelled"},
      {"beyond the read-through", 8000, 4194304, {{0, 48000}}, false,
       protocol::ProtocolError{ProtocolErrorCode::badRequest, "Caption audio rejected: the client sent 8000 samples past the window", {}, StreamID{5}, {}},
       "bad audio"},
      {"beyond the credit", 0, 64000, {{0, 16001}}, false,
       protocol::ProtocolError{ProtocolErrorCode::creditExceeded, "64004 audio bytes sent with 64000 granted", {}, StreamID{5}, {}},
       "creditExceeded"},
      {"a sample gap", 0, 64000, {{100, 10}}, false,
       protocol::ProtocolError{ProtocolErrorCode::badRequest, "audio from sample 100; expected 0", {}, StreamID{5}, {}}, "badRequest"},
  };
  for (const auto& c : cases) {
    auto limits = protocol::Limits::standard();
    limits.initialAudioCreditBytes = c.credit;
    ServerHarness harness(limits);
    auto captioner = std::make_shared<ScriptedCaptioner>(c.readShort);
    harness.engine->captioner_ = captioner;
    RawPeer client = harness.welcomed();
    client.send(captionStart(0, 48000, 48000));
    client.expect<ServerMessage::CaptionAccepted>();
    for (const auto& [first, count] : c.frames) {
      client.sendAudio({5}, first, ramp(first, count));
      if (c.cancel) client.expect<ServerMessage::CaptionSegment>();
    }
    if (c.cancel) client.send(single<ClientMessage::CaptionCancel>(StreamID{5}));
    if (c.error) {
      EXPECT_EQ(client.expect<ServerMessage::Error>().error, *c.error) << c.name;
    }
    auto done = client.expect<ServerMessage::CaptionDone>();
    EXPECT_TRUE(done.report) << c.name;
    captioner->join();
    ASSERT_TRUE(harness.log.waitFor(" end window=")) << c.name;
    EXPECT_TRUE(harness.log.find("outcome=cancelled reason=" + c.reason)) << c.name << "\n" << *harness.log.find(" end window=");
  }
}

TEST(CaptionRunTest, WindowsThatCannotRunGetAReportlessDone) {
  ServerHarness harness;
  RawPeer client = harness.welcomed();
  client.send(captionStart(32000, 16000, 48000));
  EXPECT_EQ(client.expect<ServerMessage::Error>().error,
            (protocol::ProtocolError{ProtocolErrorCode::badRequest, "caption window from 32000 to 16000 of 48000", {}, StreamID{5}, {}}));
  EXPECT_EQ(client.expect<ServerMessage::CaptionDone>(), (ServerMessage::CaptionDone{StreamID{5}, std::nullopt}));
  client.send(captionStart(0, 16000, 48000));
  EXPECT_EQ(client.expect<ServerMessage::Error>().error.message, "Could not caption on the computer: this engine has no captioners");
  EXPECT_EQ(client.expect<ServerMessage::CaptionDone>(), (ServerMessage::CaptionDone{StreamID{5}, std::nullopt}));
  std::lock_guard lock(harness.engine->mutex);
  EXPECT_EQ(harness.engine->captionerAsks, 1) << "the invalid window asked for no captioner";
}

engine::testing::Drained drainOne(platform::async::AsyncStream<engine::CaptionedSegment> stream,
                                  const std::function<void()>& whileWaiting = {}) {
  std::vector<platform::async::AsyncStream<engine::CaptionedSegment>> streams;
  streams.push_back(std::move(stream));
  return engine::testing::drain(std::move(streams), SIZE_MAX, whileWaiting).at(0);
}

// A remote caption engine whose windows reach `harness` (none: a peer that never answers).
struct RemoteHarness {
  explicit RemoteHarness(ServerHarness* harness) : harness(harness) {}
  RemoteCaptionEngine::Options options() {
    return {.clientName = "Player", .build = "2.0", .answerTimeout = std::chrono::seconds(10),
            .log = [this](const std::string& line) { log(line); },
            .onWindowEnd = [this](const CaptionWindowEnd& end) {
              std::lock_guard lock(mutex);
              ends.push_back(end);
            },
            .clock = &clock};
  }
  RemoteCaptionEngine::Open opener() {
    return [this]() -> RemoteCaptionEngine::Open::result_type {
      auto pair = LocalSocketConnection::pair();
      if (!pair) return std::unexpected(std::string("no socket pair"));
      if (harness) {
        harness->server->serve(pair->first, PeerIdentity::local(passingLocal()));
      } else {
        std::lock_guard lock(mutex);
        silent.push_back(pair->first);
      }
      return pair->second;
    };
  }
  ServerHarness* harness;
  platform::ManualClock clock;
  LogSink log;
  std::mutex mutex;
  std::vector<CaptionWindowEnd> ends;
  std::vector<std::shared_ptr<LocalSocketConnection>> silent;
};

TEST(RemoteCaptionEngineTest, AWindowCaptionedOnOurServerGivesTheCaptionersSegments) {
  ServerHarness server;
  auto captioner = std::make_shared<ScriptedCaptioner>();
  server.engine->captioner_ = captioner;
  RemoteHarness remote(&server);
  {
    RemoteCaptionEngine engine(remote.opener(), remote.options());
    auto source = std::make_shared<engine::PCMBuffer>(ramp(0, 64000));
    auto drained = drainOne(engine.captions(source, 16000, 64000));
    ASSERT_FALSE(drained.error) << *drained.error;
    captioner->join();
    EXPECT_EQ(drained.segments, captioner->produced);
    EXPECT_EQ(drained.segments.size(), 3u);
  }
  std::lock_guard lock(remote.mutex);
  ASSERT_EQ(remote.ends.size(), 1u);
  EXPECT_EQ(remote.ends[0].outcome, "done");
  EXPECT_EQ(remote.ends[0].audioSamplesSent, 48000);
  EXPECT_EQ(remote.ends[0].segments, 3);
  ASSERT_TRUE(remote.ends[0].report);
  EXPECT_EQ(remote.ends[0].report->wordTiming, "timing head");
  EXPECT_TRUE(remote.log.find("CAPTIONS window 1.0–4.0 s done ready_ms=0.0 first_segment_ms=0.0 total_ms=0.0 segments=3 audio_s=3.0 gate_wait_s=0.00"));
}

TEST(RemoteCaptionEngineTest, ASilentServerFailsTheWindowAfterTheAnswerTimeout) {
  RemoteHarness remote(nullptr);
  RemoteCaptionEngine engine(remote.opener(), remote.options());
  auto source = std::make_shared<engine::PCMBuffer>(ramp(0, 16000));
  auto drained = drainOne(engine.captions(source, 0, std::nullopt), [&] {
    while (remote.clock.pendingWakes() == 0) std::this_thread::yield();
    remote.clock.advance(std::chrono::seconds(10));
  });
  EXPECT_EQ(drained.error, "Tamsel did not answer");
  EXPECT_TRUE(remote.log.find("CAPTIONS window 0.0–1.0 s failed error=Tamsel did not answer ready_ms=- first_segment_ms=-"));
}

// Finished windows do not pile up: their threads are joined when the next one starts.
TEST(RemoteCaptionEngineTest, FinishedWindowsAreLetGo) {
  RemoteCaptionEngine engine([]() -> std::expected<std::shared_ptr<protocol::ByteStream>, std::string> {
    return std::unexpected(std::string("no server"));
  }, {.clientName = "Player"});
  auto source = std::make_shared<engine::PCMBuffer>(ramp(0, 16000));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(drainOne(engine.captions(source, 0, std::nullopt), [] {}).error, "no server");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.heldWindows() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(engine.heldWindows(), 0u);
}

// The server's end of a socket pair, scripted by the test: it welcomes with the given initial audio
// credit and then reads the client's messages and audio frames one at a time.
class ScriptedServerPeer {
 public:
  explicit ScriptedServerPeer(std::shared_ptr<LocalSocketConnection> stream)
      : stream_(std::move(stream)), reader_(*stream_, 64 << 20) {
    timeval timeout{20, 0};  // a broken client fails the test instead of hanging it
    ::setsockopt(stream_->fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  // None at the end of the stream; an audio frame comes back as its first sample and samples.
  using Read = std::variant<ClientMessage, protocol::AudioFrame>;
  std::optional<Read> next() {
    auto frame = reader_.next();
    if (!frame || !*frame) return std::nullopt;
    if (const auto* audio = (*frame)->audioFrame()) return Read{*audio};
    auto message = protocol::Wire::clientMessage(*(*frame)->messageBytes());
    EXPECT_TRUE(message) << "undecodable client message";
    if (!message) return std::nullopt;
    return Read{*message};
  }
  template <class C>
  C expect() {
    auto read = next();
    const auto* message = read ? std::get_if<ClientMessage>(&*read) : nullptr;
    const auto* wanted = message ? message->value.template as<C>() : nullptr;
    if (!wanted) {
      ADD_FAILURE() << "expected " << C::name;
      return C{};
    }
    return *wanted;
  }
  protocol::AudioFrame expectAudio() {
    auto read = next();
    const auto* audio = read ? std::get_if<protocol::AudioFrame>(&*read) : nullptr;
    if (!audio) {
      ADD_FAILURE() << "expected an audio frame";
      return {};
    }
    return *audio;
  }
  // Reads the hello, welcomes it and reads the caption start.
  protocol::CaptionStart open(std::uint64_t initialCredit) {
    expect<ClientMessage::Hello>();
    auto limits = protocol::Limits::standard();
    limits.initialAudioCreditBytes = initialCredit;
    send({ServerMessage::Welcome{{{3}, protocol::AccessLevel::transcription, ProtocolServer::transcriptionCapabilities(),
                                  limits, "Desk", "1.0"}}});
    return expect<ClientMessage::CaptionStart>().start;
  }
  void send(const ServerMessage& message) { ASSERT_TRUE(stream_->write(protocol::Wire::frame(message)->encoded())); }
  // Reads until the client closes, collecting what it still sent.
  std::vector<Read> rest() {
    std::vector<Read> reads;
    while (auto read = next()) reads.push_back(*read);
    return reads;
  }

 private:
  std::shared_ptr<LocalSocketConnection> stream_;
  protocol::FrameReader reader_;
};

// A remote caption engine over one socket pair, whose server end the test scripts on its own thread.
struct ScriptedRemote {
  ScriptedRemote() {
    auto pair = LocalSocketConnection::pair();
    EXPECT_TRUE(pair);
    server.emplace(pair->first);
    client = pair->second;
  }
  RemoteCaptionEngine::Open opener() {
    return [this]() -> RemoteCaptionEngine::Open::result_type { return client; };
  }
  RemoteHarness remote{nullptr};
  std::optional<ScriptedServerPeer> server;
  std::shared_ptr<LocalSocketConnection> client;
};

std::size_t audioFrames(const std::vector<ScriptedServerPeer::Read>& reads) {
  return std::ranges::count_if(reads, [](const auto& read) { return std::holds_alternative<protocol::AudioFrame>(read); });
}

TEST(RemoteCaptionEngineTest, AnEmptyWindowSendsItsStartAndNoAudio) {
  ScriptedRemote scripted;
  std::vector<ScriptedServerPeer::Read> after;
  std::thread server([&] {
    const auto start = scripted.server->open(64000);
    EXPECT_EQ(start.from, 16000u);
    EXPECT_EQ(start.to, 16000u);
    EXPECT_EQ(start.count, 32000u);
    scripted.server->send({ServerMessage::CaptionAccepted{start.stream, 16000}});
    scripted.server->send({ServerMessage::CaptionDone{start.stream, std::nullopt}});
    after = scripted.server->rest();
  });
  {
    RemoteCaptionEngine engine(scripted.opener(), scripted.remote.options());
    auto drained = drainOne(engine.captions(std::make_shared<engine::PCMBuffer>(ramp(0, 32000)), 16000, 16000));
    EXPECT_FALSE(drained.error);
    EXPECT_TRUE(drained.segments.empty());
  }
  server.join();
  EXPECT_EQ(audioFrames(after), 0u);
  std::lock_guard lock(scripted.remote.mutex);
  ASSERT_EQ(scripted.remote.ends.size(), 1u);
  EXPECT_EQ(scripted.remote.ends[0].outcome, "done");
  EXPECT_EQ(scripted.remote.ends[0].audioSamplesSent, 0);
}

TEST(RemoteCaptionEngineTest, AReadThroughBelowTheWindowFailsIt) {
  ScriptedRemote scripted;
  std::vector<ScriptedServerPeer::Read> after;
  std::thread server([&] {
    const auto start = scripted.server->open(64000);
    scripted.server->send({ServerMessage::CaptionAccepted{start.stream, 15999}});
    after = scripted.server->rest();
  });
  {
    RemoteCaptionEngine engine(scripted.opener(), scripted.remote.options());
    auto drained = drainOne(engine.captions(std::make_shared<engine::PCMBuffer>(ramp(0, 32000)), 16000, 32000));
    ASSERT_TRUE(drained.error);
    EXPECT_TRUE(drained.error->starts_with("bad caption request: readThrough 15999")) << *drained.error;
  }
  server.join();
  EXPECT_EQ(audioFrames(after), 0u);
  EXPECT_TRUE(scripted.remote.log.find("failed error=bad caption request: readThrough 15999"));
}

TEST(RemoteCaptionEngineTest, SixBytesOfCreditLetOneSampleThroughPerFrame) {
  ScriptedRemote scripted;
  std::vector<protocol::AudioFrame> frames;
  std::thread server([&] {
    const auto start = scripted.server->open(6);
    scripted.server->send({ServerMessage::CaptionAccepted{start.stream, 3}});
    while (frames.size() < 3) {
      frames.push_back(scripted.server->expectAudio());
      // Grants add up: 4 more bytes bring the credit back to 6, again one sample and 2 bytes over.
      scripted.server->send({ServerMessage::Credit{{start.stream, 4, frames.size()}}});
    }
    scripted.server->send({ServerMessage::CaptionDone{start.stream, std::nullopt}});
    scripted.server->rest();
  });
  {
    RemoteCaptionEngine engine(scripted.opener(), scripted.remote.options());
    auto drained = drainOne(engine.captions(std::make_shared<engine::PCMBuffer>(ramp(0, 16000)), 0, std::nullopt));
    EXPECT_FALSE(drained.error);
  }
  server.join();
  ASSERT_EQ(frames.size(), 3u);
  for (std::uint64_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].firstSample, i);
    EXPECT_EQ(frames[i].samples, ramp(i, 1));
  }
  std::lock_guard lock(scripted.remote.mutex);
  EXPECT_EQ(scripted.remote.ends.at(0).audioSamplesSent, 3);
}

TEST(RemoteCaptionEngineTest, AConsumerThatStopsAfterAcceptanceCancelsTheWindow) {
  ScriptedRemote scripted;
  std::vector<ScriptedServerPeer::Read> after;
  std::thread server([&] {
    // No credit: the window's audio waits, and the consumer stops while it does.
    const auto start = scripted.server->open(0);
    scripted.server->send({ServerMessage::CaptionAccepted{start.stream, 16000}});
    protocol::CaptionSegment segment;
    segment.text = "one";
    scripted.server->send({ServerMessage::CaptionSegment{start.stream, segment}});
    after = scripted.server->rest();
  });
  {
    RemoteCaptionEngine engine(scripted.opener(), scripted.remote.options());
    std::vector<platform::async::AsyncStream<engine::CaptionedSegment>> streams;
    streams.push_back(engine.captions(std::make_shared<engine::PCMBuffer>(ramp(0, 16000)), 0, std::nullopt));
    // The reader drops the stream after the first segment.
    auto drained = engine::testing::drain(std::move(streams), 1).at(0);
    EXPECT_FALSE(drained.error);
    EXPECT_EQ(drained.segments.size(), 1u);
  }
  server.join();
  const bool cancelled = std::ranges::any_of(after, [](const auto& read) {
    const auto* message = std::get_if<ClientMessage>(&read);
    return message && message->value.template is<ClientMessage::CaptionCancel>();
  });
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(audioFrames(after), 0u);
  EXPECT_TRUE(scripted.remote.log.find("CAPTIONS window 0.0–1.0 s cancelled"));
}
}  // namespace
}  // namespace tamsel::link::testing
