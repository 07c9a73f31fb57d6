#include "link/server/live_run.h"

#include <chrono>

#include "common/redact.h"
#include "link/server/protocol_server.h"
#include "platform/async/task.h"

namespace tamsel::link {

using platform::async::Async;
using protocol::ProtocolErrorCode;
using protocol::ServerMessage;

namespace {
double secondsSince(platform::Clock& clock, platform::Clock::Instant start) {
  return std::chrono::duration<double>(clock.now() - start).count();
}
}  // namespace

Async<void> ServerConnection::startLive(protocol::LiveStart start) {
  const protocol::StreamID id = start.stream;
  std::string client;
  {
    std::lock_guard lock(lock_);
    if (streams_.contains(id)) {
      client.clear();
    } else {
      client = deviceName_ + (clientBuild_ ? " " + *clientBuild_ : "") + " (" +
               (peer_.deviceEndpoint() ? "device" : "local") + " " + tag_ + ")";
    }
  }
  if (client.empty()) {
    sendError(ProtocolErrorCode::badRequest, "stream " + id.description() + " is already open", {{}, id, {}});
    co_return;
  }
  std::optional<std::string> language;
  if (start.language) language = start.language->rawValue;
  EngineResult<std::shared_ptr<MacLinkEngineSession>> session =
      co_await server_->config().engine->openSession(language, client);
  if (!session) {
    log("LINK " + tag_ + " live " + id.description() + " not started: " + session.error());
    sendError(ProtocolErrorCode::unavailable, "Could not start a session on the computer: " + session.error(), {{}, id, {}});
    co_return;
  }
  std::shared_ptr<LiveRun> run;
  const bool registered = registerStream(id, [&] {
    run = std::make_shared<LiveRun>(id, *session, shared_from_this());
    return run;
  });
  if (!registered) {
    co_await (*session)->abandon();
    co_return;
  }
  outbox_.send(ServerMessage{ServerMessage::LiveReady{{id}}});
  if (const EndpointID* endpoint = peer_.deviceEndpoint()) emit({MacLinkEvent::SessionStarted{*endpoint}});
  log("LINK " + tag_ + " live " + id.description() + " start language=" + language.value_or("auto"));
  run->start();
}

LiveRun::LiveRun(protocol::StreamID id, std::shared_ptr<MacLinkEngineSession> session,
                 std::shared_ptr<ServerConnection> connection)
    : id_(id),
      session_(std::move(session)),
      connection_(std::move(connection)),
      ledger_(id, connection_->server().config().limits.initialAudioCreditBytes, 0),
      continuation_([this] {
        auto pair = InputStream::make();
        inputs_.emplace(std::move(pair.stream));
        return std::move(pair.continuation);
      }()) {}

void LiveRun::start() {
  platform::async::spawn(platform::async::Executor::pool(), run(shared_from_this(), std::move(*inputs_)));
  inputs_.reset();
}

void LiveRun::accept(protocol::AudioFrame frame) {
  {
    std::lock_guard lock(endedLock_);
    if (ended_) return;
  }
  if (auto refused = ledger_.admit(frame)) {
    connection_->outbox().send(ServerMessage{ServerMessage::Error{*refused}});
    cancel(std::string(name(refused->code)));
    return;
  }
  const std::uint64_t bytes = frame.creditBytes();
  const std::uint64_t through = frame.firstSample + frame.samples.size();
  continuation_.yield(Audio{std::move(frame.samples), bytes, through});
}

bool LiveRun::end(Input last) {
  {
    std::lock_guard lock(endedLock_);
    if (ended_) return false;
    ended_ = true;
  }
  continuation_.yield(std::move(last));
  continuation_.finish();
  return true;
}

void LiveRun::finish() { end(Finish{}); }

void LiveRun::cancel(const std::string& reason) { end(Cancel{reason}); }

Async<void> LiveRun::run(std::shared_ptr<LiveRun> self, InputStream inputs) {
  ServerConnection& connection = *self->connection_;
  platform::Clock& clock = *connection.server().config().clock;
  const protocol::StreamID id = self->id_;
  const std::string head = "LINK " + connection.tag() + " live " + id.description();
  auto send = [&connection](ServerMessage message) { connection.outbox().send(message); };
  const bool progressReports = connection.agreedVersion() >= protocol::ProtocolVersion::v3();

  MacLinkSessionStats stats;
  std::string lastText;
  std::uint64_t revision = 0;
  std::optional<std::int64_t> lastDecodes;
  bool noProgressYet = true;
  bool abandon = true;
  for (;;) {
    std::optional<Input> input = co_await inputs.next();
    if (!input) break;  // closed without finish or cancel
    if (auto* cancel = std::get_if<Cancel>(&*input)) {
      stats.outcome = cancel->reason;
      break;
    }
    if (std::holds_alternative<Finish>(*input)) {
      abandon = false;
      const auto started = clock.now();
      EngineResult<std::string> final = co_await self->session_->finish();
      if (!final) {
        connection.sendError(ProtocolErrorCode::failed, "Finishing failed: " + final.error(), {{}, id, {}});
        stats.outcome = "failed";
      } else {
        stats.finishSeconds = secondsSince(clock, started);
        stats.finalCharacters = static_cast<std::int64_t>(common::characterCount(*final));
        stats.transcripts += 1;
        stats.outcome = "finished";
        send(ServerMessage{ServerMessage::LiveTranscript{{id, revision + 1, *final, true, std::nullopt}}});
      }
      send(ServerMessage{ServerMessage::LiveDone{{id}}});
      break;
    }
    Audio& audio = std::get<Audio>(*input);
    const double audioSeconds = static_cast<double>(audio.samples.size()) / 16000;
    const auto started = clock.now();
    EngineResult<LiveFeed> feed = co_await self->session_->feedUpdate(std::move(audio.samples));
    if (!feed) {
      connection.log(head + " feed failed: " + feed.error());
      connection.sendError(ProtocolErrorCode::failed, "Transcription failed: " + feed.error(), {{}, id, {}});
      stats.outcome = "failed";
      break;
    }
    const double feedSeconds = secondsSince(clock, started);
    stats.feeds += 1;
    stats.audioSeconds += audioSeconds;
    stats.feedSecondsTotal += feedSeconds;
    stats.feedSecondsMax = std::max(stats.feedSecondsMax, feedSeconds);
    if (auto grant = self->ledger_.consume(audio.bytes, audio.through)) send(ServerMessage{ServerMessage::Credit{*grant}});
    if (feed->text != lastText) {
      revision += 1;
      stats.transcripts += 1;
      send(ServerMessage{ServerMessage::LiveTranscript{{id, revision, feed->text, false, feed->frozenUTF16}}});
      lastText = feed->text;
    }
    if (progressReports && feed->decodes && (noProgressYet || feed->decodes != lastDecodes)) {
      const std::uint64_t through =
          feed->audioSamples ? static_cast<std::uint64_t>(*feed->audioSamples) : audio.through;
      send(ServerMessage{ServerMessage::LiveProgress{{id, static_cast<std::uint64_t>(*feed->decodes), through, revision}}});
      lastDecodes = feed->decodes;
      noProgressYet = false;
    }
  }
  if (abandon) {
    {
      std::lock_guard lock(self->endedLock_);
      self->ended_ = true;
    }
    co_await self->session_->abandon();
    if (stats.outcome == "open") stats.outcome = "link lost";
    send(ServerMessage{ServerMessage::LiveDone{{id}}});
  }
  // Out of the registry first: once the end is reported, the stream id is free again.
  connection.unregister(id, self.get());
  if (const EndpointID* endpoint = connection.peer().deviceEndpoint()) {
    connection.emit({MacLinkEvent::SessionEnded{*endpoint, stats}});
  }
  connection.log(head + " end " + stats.description());
}

}  // namespace tamsel::link
