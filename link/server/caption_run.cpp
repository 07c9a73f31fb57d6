#include "link/server/caption_run.h"

#include <chrono>
#include <limits>

#include "link/server/caption_conversion.h"
#include "link/server/protocol_server.h"
#include "platform/base/printf_text.h"

namespace tamsel::link {

using platform::async::Async;
using protocol::ProtocolErrorCode;
using protocol::ServerMessage;

namespace {

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& text : texts) out += (out.empty() ? "" : ",") + text;
  return out;
}

double milliseconds(platform::Clock& clock, platform::Clock::Instant since) {
  return std::chrono::duration<double, std::milli>(clock.now() - since).count();
}

}  // namespace

Async<void> ServerConnection::startCaptions(protocol::CaptionStart start) {
  const protocol::StreamID id = start.stream;
  if (!start.isValid()) {
    sendError(ProtocolErrorCode::badRequest,
              "caption window from " + std::to_string(start.from) + " to " + std::to_string(start.to) + " of " +
                  std::to_string(start.count),
              {{}, id, {}});
    outbox_.send(ServerMessage{ServerMessage::CaptionDone{id, std::nullopt}});
    co_return;
  }
  bool taken = false;
  {
    std::lock_guard lock(lock_);
    taken = streams_.contains(id);
  }
  if (taken) {
    sendError(ProtocolErrorCode::badRequest, "stream " + id.description() + " is already open", {{}, id, {}});
    co_return;
  }
  std::optional<std::string> source;
  if (start.sourceLanguage) source = start.sourceLanguage->rawValue;
  std::vector<std::string> targets;
  for (const auto& target : start.targets) targets.push_back(target.rawValue);
  const auto kind = start.engine == protocol::CaptionEngine::streaming ? engine::CaptionEngineKind::streaming
                                                                        : engine::CaptionEngineKind::segments;
  auto captioner = co_await server_->config().engine->captioner(source, targets, kind, start.streamingSettings);
  if (!captioner) {
    log("LINK " + tag_ + " captions " + id.description() + " not started: " + captioner.error());
    sendError(ProtocolErrorCode::unavailable, "Could not caption on the computer: " + captioner.error(), {{}, id, {}});
    outbox_.send(ServerMessage{ServerMessage::CaptionDone{id, std::nullopt}});
    co_return;
  }
  std::shared_ptr<CaptionRun> run;
  if (registerStream(id, [&] {
        run = std::make_shared<CaptionRun>(std::move(start), std::move(*captioner), shared_from_this());
        return run;
      }))
    run->start();
}

CaptionRun::CaptionRun(protocol::CaptionStart start, std::shared_ptr<engine::ReportingCaptionEngine> captioner,
                       std::shared_ptr<ServerConnection> connection)
    : request_(std::move(start)),
      captioner_(std::move(captioner)),
      connection_(std::move(connection)),
      ledger_(std::make_shared<CreditLedger>(request_.stream, connection_->server().config().limits.initialAudioCreditBytes,
                                             request_.from)),
      readThrough_(captioner_->readThrough(static_cast<int64_t>(request_.count), static_cast<int64_t>(request_.to))),
      wordTiming_(protocol::wordTimingFromTimer(captioner_->report().wordTiming)) {
  // The captioner may read up to readThrough_, never past the timeline.
  readThrough_ = std::clamp<int64_t>(readThrough_, static_cast<int64_t>(request_.from), static_cast<int64_t>(request_.count));
  std::weak_ptr<ServerConnection> weak = connection_;
  pcm_ = std::make_shared<LinkedPCM>(
      static_cast<int64_t>(request_.count), static_cast<int64_t>(request_.from), readThrough_,
      [ledger = ledger_, weak](int64_t bytes, int64_t through) {
        auto grant = ledger->consume(static_cast<std::uint64_t>(bytes), static_cast<std::uint64_t>(through));
        if (!grant) return;
        if (auto connection = weak.lock()) connection->outbox().send(ServerMessage{ServerMessage::Credit{*grant}});
      });
}

std::string CaptionRun::window() const {
  return platform::printfText("%.1f–%.1f s", double(request_.from) / 16000, double(request_.to) / 16000);
}

std::optional<std::string> CaptionRun::cancelReason() {
  std::lock_guard lock(reasonLock_);
  return reason_;
}

void CaptionRun::start() {
  connection_->outbox().send(ServerMessage{ServerMessage::CaptionAccepted{request_.stream, static_cast<std::uint64_t>(readThrough_)}});
  std::vector<std::string> targets;
  for (const auto& target : request_.targets) targets.push_back(target.rawValue);
  connection_->log("LINK " + connection_->tag() + " captions " + request_.stream.description() + " start window=" + window() +
                   platform::printfText(" read_through_s=%.1f", double(readThrough_) / 16000) + " source=" +
                   (request_.sourceLanguage ? request_.sourceLanguage->rawValue : "auto") + " targets=" + joined(targets) +
                   " engine=" + std::string(protocol::name(request_.engine)) + " words=" + std::string(protocol::name(wordTiming_)));
  auto task = platform::async::spawn(platform::async::Executor::pool(), run(shared_from_this()));
  {
    std::lock_guard lock(taskLock_);
    task_ = task;
  }
  if (cancelReason()) task.cancel();
}

void CaptionRun::accept(protocol::AudioFrame frame) {
  if (cancelReason()) return;
  if (auto refused = ledger_->admit(frame)) {
    connection_->outbox().send(ServerMessage{ServerMessage::Error{*refused}});
    cancel(std::string(protocol::name(refused->code)));
    return;
  }
  if (auto appended = pcm_->append(frame.samples); !appended) {
    connection_->sendError(ProtocolErrorCode::badRequest, "Caption audio rejected: " + appended.error().text,
                           {{}, request_.stream, {}});
    cancel("bad audio");
  }
}

void CaptionRun::cancel(const std::string& reason) {
  {
    std::lock_guard lock(reasonLock_);
    if (!reason_) reason_ = reason;
  }
  {
    std::lock_guard lock(taskLock_);
    if (task_) task_->cancel();
  }
  pcm_->cancel();
}

Async<void> CaptionRun::run(std::shared_ptr<CaptionRun> self) {
  ServerConnection& connection = *self->connection_;
  platform::Clock& clock = *connection.server().config().clock;
  const protocol::StreamID id = self->request_.stream;
  const std::string head = "LINK " + connection.tag() + " captions " + id.description();
  const auto started = clock.now();
  int64_t segments = 0;
  std::string firstSegment = "-";
  std::string outcome;
  auto stream = self->captioner_->captions(self->pcm_, static_cast<int64_t>(self->request_.from),
                                           static_cast<int64_t>(self->request_.to));
  std::optional<std::string> failure;
  try {
    while (auto segment = co_await stream.next()) {
      if (segments == 0) firstSegment = platform::printfText("%.0f", milliseconds(clock, started));
      segments += 1;
      connection.outbox().send(ServerMessage{ServerMessage::CaptionSegment{id, wireSegment(*segment, self->wordTiming_)}});
    }
  } catch (const engine::CaptionError& error) {
    failure = error.message;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const bool cancelled = platform::async::isCancelled();
  if (!failure) {
    outcome = cancelled ? "cancelled" : "finished";
  } else if (cancelled || self->cancelReason()) {
    outcome = "cancelled";
  } else {
    connection.log(head + " error: " + *failure);
    connection.sendError(ProtocolErrorCode::failed, "Captioning failed on the computer: " + *failure, {{}, id, {}});
    outcome = "failed";
  }
  const engine::CaptionWindowReport report = self->captioner_->report();
  connection.outbox().send(ServerMessage{ServerMessage::CaptionDone{id, wireReport(report)}});
  const auto reason = self->cancelReason();
  connection.log(head + " end window=" + self->window() + " outcome=" + outcome + (reason ? " reason=" + *reason : "") +
                 " segments=" + std::to_string(segments) + " first_segment_ms=" + firstSegment +
                 platform::printfText(" total_ms=%.0f audio_s=%.1f", milliseconds(clock, started),
                                      double(self->pcm_->received()) / 16000) +
                 platform::printfText(" gate_wait_s=%.2f encoder_s=%.2f prefill_s=%.2f decode_s=%.2f batches=%lld",
                                      report.gateWaitSeconds, report.encoderSeconds, report.prefillSeconds,
                                      report.decodeSeconds, static_cast<long long>(report.batches)));
  connection.unregister(id, self.get());
}

}  // namespace tamsel::link
