#pragma once
// Test support for the protocol server: a scripted engine, a log that tests can wait on, and a raw
// peer that speaks frames over the other end of a socket pair.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <sys/socket.h>

#include "link/client/local_socket.h"
#include "link/server/protocol_server.h"
#include "platform/async/continuation.h"
#include "protocol/envelope/wire.h"
#include "protocol/wire/frame_reader.h"

namespace tamsel::link::testing {

using platform::async::Async;
using platform::async::CheckedContinuation;
using protocol::ClientMessage;
using protocol::ServerMessage;

// A log that keeps every line; waits are bounded so that a broken server fails instead of hanging.
class LogSink {
 public:
  void operator()(const std::string& line) {
    // Told under the lock: the test may return and destroy this log as soon as it sees the line.
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  bool waitFor(const std::string& fragment) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return findLocked(fragment).has_value(); });
  }
  std::optional<std::string> find(const std::string& fragment) {
    std::lock_guard lock(mutex_);
    return findLocked(fragment);
  }
  std::size_t count(const std::string& fragment) {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_) n += line.find(fragment) != std::string::npos;
    return n;
  }

 private:
  std::optional<std::string> findLocked(const std::string& fragment) const {
    for (const auto& line : lines_) {
      if (line.find(fragment) != std::string::npos) return line;
    }
    return std::nullopt;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Each feed answers with one more word per call ("w1", "w1 w2", ...) and counts its samples; the
// first sample of every fed block is recorded, so tests see the order the engine was fed in.
class FakeSession final : public MacLinkEngineSession {
 public:
  Async<EngineResult<std::string>> feed(std::vector<float> samples) override {
    EngineResult<LiveFeed> update = co_await feedUpdate(std::move(samples));
    if (!update) co_return std::unexpected(update.error());
    co_return update->text;
  }
  Async<EngineResult<LiveFeed>> feedUpdate(std::vector<float> samples) override {
    std::lock_guard lock(mutex);
    if (failFeeds) co_return std::unexpected(std::string("decoder fell over"));
    feeds += 1;
    samplesFed += samples.size();
    if (!samples.empty()) firstValues.push_back(samples.front());
    largestBlock = std::max(largestBlock, samples.size());
    if (!text.empty()) text += " ";
    text += "w" + std::to_string(feeds);
    co_return LiveFeed{text, feeds, static_cast<std::int64_t>(samplesFed), std::nullopt};
  }
  Async<EngineResult<std::string>> finish() override {
    std::lock_guard lock(mutex);
    finished = true;
    co_return text + ".";
  }
  Async<void> abandon() override {
    std::lock_guard lock(mutex);
    abandoned = true;
    co_return;
  }
  std::mutex mutex;
  bool failFeeds = false;
  std::int64_t feeds = 0;
  std::uint64_t samplesFed = 0;
  std::vector<float> firstValues;
  std::size_t largestBlock = 0;  // samples in the largest block fed
  std::string text;
  bool finished = false;
  bool abandoned = false;
};

class FakeEngine final : public MacLinkEngine {
 public:
  using MacLinkEngine::openSession;
  Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> openSession(std::optional<std::string> language) override {
    if (holdOpen) {
      co_await platform::async::withCheckedContinuation<void>([this](CheckedContinuation<void> held) {
        std::lock_guard lock(mutex);
        heldOpens.push_back(held);
      });
    }
    std::lock_guard lock(mutex);
    languages.push_back(language.value_or("auto"));
    if (refuseOpen) co_return std::unexpected(std::string("no model loaded"));
    auto session = std::make_shared<FakeSession>();
    sessions.push_back(session);
    co_return session;
  }
  bool offersMods() const override { return mods_; }
  Async<std::optional<engine::TamselStats>> stats() override {
    std::lock_guard lock(mutex);
    co_return stats_;
  }
  // The captioner every caption window gets; none: the engine's refusal.
  Async<EngineResult<std::shared_ptr<engine::ReportingCaptionEngine>>> captioner(
      std::optional<std::string> source, std::vector<std::string> targets, engine::CaptionEngineKind kind,
      std::optional<std::map<std::string, std::string>> settings) override {
    std::shared_ptr<engine::ReportingCaptionEngine> chosen;
    {
      std::lock_guard lock(mutex);
      captionerAsks += 1;
      chosen = captioner_;
    }
    if (!chosen) co_return co_await MacLinkEngine::captioner(source, targets, kind, settings);
    co_return chosen;
  }
  void releaseOpens() {
    std::vector<CheckedContinuation<void>> held;
    {
      std::lock_guard lock(mutex);
      held.swap(heldOpens);
    }
    for (auto& continuation : held) continuation.resume();
  }
  std::size_t heldCount() {
    std::lock_guard lock(mutex);
    return heldOpens.size();
  }
  std::shared_ptr<FakeSession> session(std::size_t i) {
    std::lock_guard lock(mutex);
    return i < sessions.size() ? sessions[i] : nullptr;
  }
  std::mutex mutex;
  bool holdOpen = false;
  bool refuseOpen = false;
  bool mods_ = false;
  std::shared_ptr<engine::ReportingCaptionEngine> captioner_;
  std::optional<engine::TamselStats> stats_;
  int captionerAsks = 0;
  std::vector<CheckedContinuation<void>> heldOpens;
  std::vector<std::string> languages;
  std::vector<std::shared_ptr<FakeSession>> sessions;
};

// The client's end of a socket pair, speaking raw frames.
class RawPeer {
 public:
  explicit RawPeer(std::shared_ptr<LocalSocketConnection> stream)
      : stream_(std::move(stream)), reader_(*stream_, 64 << 20) {
    timeval timeout{20, 0};  // a broken server fails the test instead of hanging it
    ::setsockopt(stream_->fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  void send(const ClientMessage& message) { write(protocol::Wire::frame(message)->encoded()); }
  void sendAudio(protocol::StreamID stream, std::uint64_t first, std::vector<float> samples) {
    write(protocol::Frame::audio({stream, first, std::move(samples)}).encoded());
  }
  void write(const protocol::Bytes& bytes) { ASSERT_TRUE(stream_->write(bytes)); }
  // The next message, or none at the end of the stream.
  std::optional<ServerMessage> next() {
    auto frame = reader_.next();
    if (!frame || !*frame || !(*frame)->messageBytes()) return std::nullopt;
    auto message = protocol::Wire::serverMessage(*(*frame)->messageBytes());
    EXPECT_TRUE(message) << "undecodable server message";
    if (!message) return std::nullopt;
    return *message;
  }
  // Reads until a message of case C arrives; fails the test at the end of the stream.
  template <class C>
  C expect() {
    for (;;) {
      auto message = next();
      if (!message) {
        ADD_FAILURE() << "stream ended before " << C::name;
        return C{};
      }
      if (const auto* wanted = message->value.template as<C>()) return *wanted;
    }
  }
  bool ended() {
    for (;;) {
      if (!next()) return true;
    }
  }
  LocalSocketConnection& stream() { return *stream_; }

 private:
  std::shared_ptr<LocalSocketConnection> stream_;
  protocol::FrameReader reader_;
};

inline protocol::Hello hello(std::uint16_t minimum = 1, std::uint16_t maximum = 3, std::string name = "Phone") {
  return {{minimum}, {maximum}, protocol::ClientKind::application, std::move(name), std::string("4.2")};
}
inline ClientMessage helloMessage(std::uint16_t minimum = 1, std::uint16_t maximum = 3) {
  return {ClientMessage::Hello{hello(minimum, maximum)}};
}
template <class C, class Id>
ClientMessage single(Id id) {
  C value;
  value.id = id;
  return {value};
}
inline ClientMessage liveStart(std::uint64_t stream) {
  return {ClientMessage::LiveStart{{protocol::StreamID{stream}, std::nullopt}}};
}

inline LocalPeerIdentity passingLocal() { return {"org.tamsel.tests", "K4HX7QM2WL", 42, true, std::nullopt}; }

// What the server reports; shared with the server's closures, which may outlive the harness on the
// connection's threads.
struct Reports {
  LogSink log;
  // Which devices the admission trusts; set before the first connection.
  std::function<bool(const EndpointID&)> trusted = [](const EndpointID&) { return true; };
  std::mutex eventsLock;
  std::vector<MacLinkEvent> events;
};

// A server with the fake engine, serving one end of a socket pair per connect().
struct ServerHarness {
  explicit ServerHarness(protocol::Limits limits = protocol::Limits::standard(),
                         std::optional<protocol::AccessLevel> admitLevel = std::nullopt, bool logged = true,
                         std::shared_ptr<JobMessages> jobs = nullptr, platform::Clock* clock = nullptr)
      : log(reports->log), eventsLock(reports->eventsLock), events(reports->events) {
    ProtocolServerConfig config;
    config.clock = clock;
    config.engine = engine;
    config.jobs = std::move(jobs);
    config.serverName = [] { return std::string("Desk"); };
    config.serverBuild = "1.0 (7)";
    config.limits = limits;
    config.admission = [admitLevel, reports = reports](const PeerIdentity& peer, const protocol::Hello&) {
      if (admitLevel) return AdmissionDecision::admit(*admitLevel);
      return TamselAdmission::decide(peer, reports->trusted, "K4HX7QM2WL");
    };
    config.events = [reports = reports](const MacLinkEvent& event) {
      std::lock_guard lock(reports->eventsLock);
      reports->events.push_back(event);
    };
    if (logged) config.log = [reports = reports](const std::string& line) { reports->log(line); };
    server = std::make_shared<ProtocolServer>(std::move(config));
  }
  // Every connection holds the server: once only the harness does, no connection thread is left
  // to outlive the test.
  ~ServerHarness() {
    for (int i = 0; i < 20000 && server.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(server.use_count(), 1) << "a connection outlived its test";
  }
  RawPeer connect(PeerIdentity peer = PeerIdentity::local(passingLocal())) {
    auto pair = LocalSocketConnection::pair();
    EXPECT_TRUE(pair);
    server->serve(pair->first, std::move(peer));
    return RawPeer(pair->second);
  }
  RawPeer welcomed(PeerIdentity peer = PeerIdentity::local(passingLocal())) {
    RawPeer client = connect(std::move(peer));
    client.send(helloMessage());
    client.expect<ServerMessage::Welcome>();
    return client;
  }
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<Reports> reports = std::make_shared<Reports>();
  LogSink& log;
  std::mutex& eventsLock;
  std::vector<MacLinkEvent>& events;
  std::shared_ptr<ProtocolServer> server;
};

}  // namespace tamsel::link::testing
