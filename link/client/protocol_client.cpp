#include "link/client/protocol_client.h"

#include <pthread.h>
#include <condition_variable>
#include <thread>

#include "link/client/once.h"
#include "platform/async/continuation.h"
#include "platform/os/clock_wait.h"
#include "platform/os/json.h"
#include "protocol/envelope/wire.h"
#include "protocol/wire/frame_reader.h"

namespace tamsel::link {

using protocol::ServerMessage;

namespace {

// The one value a blocking wait receives: whichever of answer, end and timeout comes first.
template <class T>
class ResultBox {
 public:
  void fire(T value) {
    {
      std::lock_guard lock(mutex_);
      if (value_) return;
      value_.emplace(std::move(value));
    }
    changed_.notify_all();
  }
  // The value, or `late` when the timeout passes first.
  T wait(platform::Clock& clock, std::optional<platform::Clock::Duration> timeout, T late) {
    std::unique_lock lock(mutex_);
    if (timeout) {
      platform::waitFor(changed_, lock, clock, *timeout, [&] { return value_.has_value(); });
    } else {
      changed_.wait(lock, [&] { return value_.has_value(); });
    }
    if (!value_) value_.emplace(std::move(late));
    return *value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::optional<T> value_;
};

// The request id an answer carries first, for the cases that answer a request.
std::optional<protocol::RequestID> answeredRequest(const ServerMessage& message) {
  const auto& v = message.value;
  if (const auto* m = v.as<ServerMessage::Status>()) return m->request;
  if (const auto* m = v.as<ServerMessage::Stats>()) return m->request;
  if (const auto* m = v.as<ServerMessage::JobStarted>()) return m->request;
  if (const auto* m = v.as<ServerMessage::JobDetail>()) return m->request;
  if (const auto* m = v.as<ServerMessage::Jobs>()) return m->request;
  if (const auto* m = v.as<ServerMessage::Mods>()) return m->request;
  return std::nullopt;
}

std::optional<protocol::StreamID> streamOf(const ServerMessage& message) {
  const auto& v = message.value;
  if (const auto* m = v.as<ServerMessage::LiveReady>()) return m->payload;
  if (const auto* m = v.as<ServerMessage::LiveTranscript>()) return m->payload.stream;
  if (const auto* m = v.as<ServerMessage::LiveProgress>()) return m->payload.stream;
  if (const auto* m = v.as<ServerMessage::LiveDone>()) return m->payload;
  if (const auto* m = v.as<ServerMessage::CaptionAccepted>()) return m->stream;
  if (const auto* m = v.as<ServerMessage::CaptionSegment>()) return m->stream;
  if (const auto* m = v.as<ServerMessage::CaptionDone>()) return m->stream;
  return std::nullopt;
}

std::string textOf(const ServerMessage& message) {
  auto frame = protocol::Wire::frame(message);
  if (!frame || !frame->messageBytes()) return std::string(message.name());
  return std::string(frame->messageBytes()->begin(), frame->messageBytes()->end());
}

}  // namespace

ProtocolClient::ProtocolClient(std::shared_ptr<protocol::ByteStream> stream, Log log, OnEnd onEnd,
                               platform::Clock& clock)
    : stream_(std::move(stream)),
      log_(log ? std::move(log) : [](const std::string&) {}),
      onEnd_(std::move(onEnd)),
      clock_(clock),
      writes_("org.tamsel.protocol.client.write") {}

ProtocolClient::~ProtocolClient() = default;

std::shared_ptr<ProtocolClient> ProtocolClient::make(std::shared_ptr<protocol::ByteStream> stream, protocol::Hello hello,
                                                     Log log, OnEnd onEnd, platform::Clock& clock) {
  std::shared_ptr<ProtocolClient> client(new ProtocolClient(std::move(stream), std::move(log), std::move(onEnd), clock));
  client->send({protocol::ClientMessage::Hello{std::move(hello)}});
  std::thread([client] {
    // "tamsel-protocol client", cut to the 15 characters a thread name holds.
    pthread_setname_np(pthread_self(), std::string("tamsel-protocol client").substr(0, 15).c_str());
    client->readLoop();
  }).detach();
  return client;
}

void ProtocolClient::readLoop() {
  protocol::FrameReader reader(*stream_, protocol::Limits::standard().maximumFrameBytes);
  for (;;) {
    auto frame = reader.next();
    if (!frame) return end(ProtocolClientError::disconnected("unreadable: " + frame.error().description()));
    if (!*frame) return end(ProtocolClientError::disconnected("Tamsel ended the connection"));
    const protocol::Bytes* bytes = (*frame)->messageBytes();
    if (!bytes) continue;  // audio from a server means nothing to a client
    auto message = protocol::Wire::serverMessage(*bytes);
    if (!message) return end(ProtocolClientError::disconnected("unreadable: " + message.error().description()));
    route(*message);
    std::lock_guard lock(lock_);
    if (ended_) return;
  }
}

void ProtocolClient::route(const ServerMessage& message) {
  const auto& v = message.value;
  if (const auto* welcome = v.as<ServerMessage::Welcome>()) {
    std::vector<std::function<void(Result<protocol::Welcome>)>> waiters;
    std::vector<std::shared_ptr<AudioSender>> senders;
    {
      std::lock_guard lock(lock_);
      welcomeResult_ = welcome->welcome;
      waiters.swap(welcomeWaiters_);
      for (auto& [id, sender] : senders_) senders.push_back(sender);
    }
    for (auto& sender : senders) sender->setInitialCredit(welcome->welcome.limits.initialAudioCreditBytes);
    for (auto& waiter : waiters) waiter(welcome->welcome);
  } else if (const auto* refused = v.as<ServerMessage::Refused>()) {
    log_("PROTOCOL refused " + std::string(name(refused->refusal.reason)) + ": " + refused->refusal.message);
    end(ProtocolClientError::refused(refused->refusal));
  } else if (const auto* error = v.as<ServerMessage::Error>()) {
    const protocol::ProtocolError& e = error->error;
    Answer answer;
    Handler handler;
    {
      std::lock_guard lock(lock_);
      if (e.request) {
        if (auto found = pending_.find(*e.request); found != pending_.end()) {
          answer = std::move(found->second);
          pending_.erase(found);
        }
      }
      if (!answer && e.stream) {
        if (auto found = handlers_.find(*e.stream); found != handlers_.end()) handler = found->second;
      }
    }
    if (answer) {
      answer(std::unexpected(ProtocolClientError::remote(e)));
    } else if (handler) {
      handler({StreamEvent::Error{e}});
    } else {
      log_("PROTOCOL error " + std::string(name(e.code)) + ": " + e.message);
    }
  } else if (auto request = answeredRequest(message)) {
    Answer answer;
    {
      std::lock_guard lock(lock_);
      if (auto found = pending_.find(*request); found != pending_.end()) {
        answer = std::move(found->second);
        pending_.erase(found);
      }
    }
    if (answer) answer(message);
  } else if (const auto* credit = v.as<ServerMessage::Credit>()) {
    std::shared_ptr<AudioSender> sender;
    {
      std::lock_guard lock(lock_);
      if (auto found = senders_.find(credit->payload.stream); found != senders_.end()) sender = found->second;
    }
    if (sender) sender->addGrant(credit->payload.grantedBytes);
  } else if (auto stream = streamOf(message)) {
    Handler handler;
    {
      std::lock_guard lock(lock_);
      if (auto found = handlers_.find(*stream); found != handlers_.end()) handler = found->second;
    }
    if (handler) handler({StreamEvent::Message{message}});
  } else if (v.is<ServerMessage::JobChanged>() || v.is<ServerMessage::JobWindow>()) {
    std::function<void(const ServerMessage&)> receiver;
    {
      std::lock_guard lock(lock_);
      receiver = jobEvents_;
    }
    if (receiver) receiver(message);
  }
}

void ProtocolClient::onWelcome(std::function<void(Result<protocol::Welcome>)> deliver) {
  std::optional<Result<protocol::Welcome>> now;
  {
    std::lock_guard lock(lock_);
    if (welcomeResult_) {
      now = *welcomeResult_;
    } else if (ended_) {
      now = std::unexpected(*ended_);
    } else {
      welcomeWaiters_.push_back(deliver);
    }
  }
  if (now) deliver(*now);
}

ProtocolClient::Result<protocol::Welcome> ProtocolClient::welcomeBlocking(Timeout timeout) {
  auto box = std::make_shared<ResultBox<Result<protocol::Welcome>>>();
  onWelcome([box](Result<protocol::Welcome> result) { box->fire(std::move(result)); });
  return box->wait(clock_, timeout, std::unexpected(ProtocolClientError::noAnswer()));
}

platform::async::Async<ProtocolClient::Result<protocol::Welcome>> ProtocolClient::welcome(Timeout timeout) {
  using Value = Result<protocol::Welcome>;
  co_return co_await platform::async::withCheckedContinuation<Value>(
      [this, timeout](platform::async::CheckedContinuation<Value> continuation) {
        auto once = std::make_shared<Once<Value>>(std::move(continuation));
        onWelcome([once](Value result) { once->fire(std::move(result)); });
        if (timeout) {
          clock_.wakeAt(clock_.now() + *timeout,
                        [once] { once->fire(std::unexpected(ProtocolClientError::noAnswer())); });
        }
      });
}

std::optional<protocol::Welcome> ProtocolClient::welcomed() {
  std::lock_guard lock(lock_);
  return welcomeResult_;
}

bool ProtocolClient::offersMods() {
  std::lock_guard lock(lock_);
  return welcomeResult_ && welcomeResult_->capabilities.contains(protocol::Capability::mods);
}

protocol::RequestID ProtocolClient::nextRequestID() {
  std::lock_guard lock(lock_);
  return {nextID_++};
}

protocol::StreamID ProtocolClient::nextStreamID() {
  std::lock_guard lock(lock_);
  return {nextID_++};
}

protocol::RequestID ProtocolClient::registerRequest(
    const std::function<protocol::ClientMessage(protocol::RequestID)>& build,
    std::function<void(Result<ServerMessage>)> deliver) {
  const protocol::RequestID id = nextRequestID();
  const protocol::ClientMessage message = build(id);
  std::optional<ProtocolClientError> endedWith;
  {
    std::lock_guard lock(lock_);
    if (ended_) {
      endedWith = ended_;
    } else {
      pending_[id] = deliver;  // the slot exists before the request can reach the server
    }
  }
  if (endedWith) {
    deliver(std::unexpected(*endedWith));
  } else {
    send(message);
  }
  return id;
}

ProtocolClient::Result<ServerMessage> ProtocolClient::requestBlocking(
    const std::function<protocol::ClientMessage(protocol::RequestID)>& build, Timeout timeout) {
  auto box = std::make_shared<ResultBox<Result<ServerMessage>>>();
  const protocol::RequestID id =
      registerRequest(build, [box](Result<ServerMessage> result) { box->fire(std::move(result)); });
  auto result = box->wait(clock_, timeout, std::unexpected(ProtocolClientError::noAnswer()));
  if (!result && std::holds_alternative<ProtocolClientError::NoAnswer>(result.error().value)) {
    std::lock_guard lock(lock_);
    pending_.erase(id);  // a late answer finds no slot and is dropped
  }
  return result;
}

platform::async::Async<ProtocolClient::Result<ServerMessage>> ProtocolClient::request(
    std::function<protocol::ClientMessage(protocol::RequestID)> build, Timeout timeout) {
  using Value = Result<ServerMessage>;
  co_return co_await platform::async::withCheckedContinuation<Value>(
      [this, &build, timeout](platform::async::CheckedContinuation<Value> continuation) {
        auto once = std::make_shared<Once<Value>>(std::move(continuation));
        const protocol::RequestID id = registerRequest(build, [once](Value result) { once->fire(std::move(result)); });
        if (timeout) {
          clock_.wakeAt(clock_.now() + *timeout, [once, id, weak = weak_from_this()] {
            if (!once->fire(std::unexpected(ProtocolClientError::noAnswer()))) return;
            if (auto self = weak.lock()) {
              std::lock_guard lock(self->lock_);
              self->pending_.erase(id);
            }
          });
        }
      });
}

template <class Reply>
ProtocolClient::Result<Reply> ProtocolClient::typed(const std::function<protocol::ClientMessage(protocol::RequestID)>& build,
                                                    double seconds) {
  auto answer = requestBlocking(build, platform::Clock::durationOf(seconds));
  if (!answer) return std::unexpected(answer.error());
  if (const auto* reply = answer->value.template as<Reply>()) return *reply;
  return std::unexpected(ProtocolClientError::unexpected(textOf(*answer)));
}

namespace {
template <class C>
protocol::ClientMessage requestCase(protocol::RequestID id) {
  C value;
  value.id = id;
  return {value};
}
}  // namespace

ProtocolClient::Result<protocol::Status> ProtocolClient::status() {
  auto reply = typed<ServerMessage::Status>(requestCase<protocol::ClientMessage::Status>, 10);
  if (!reply) return std::unexpected(reply.error());
  return reply->answer;
}

ProtocolClient::Result<protocol::Stats> ProtocolClient::stats() {
  auto reply = typed<ServerMessage::Stats>(requestCase<protocol::ClientMessage::Stats>, 10);
  if (!reply) return std::unexpected(reply.error());
  return reply->answer;
}

ProtocolClient::Result<protocol::ModsListing> ProtocolClient::mods() {
  auto reply = typed<ServerMessage::Mods>(requestCase<protocol::ClientMessage::Mods>, 10);
  if (!reply) return std::unexpected(reply.error());
  return reply->answer;
}

ProtocolClient::Result<protocol::ModsListing> ProtocolClient::chooseMod(std::optional<std::string> id) {
  auto reply = typed<ServerMessage::Mods>(
      [&](protocol::RequestID request) {
        return protocol::ClientMessage{protocol::ClientMessage::ChooseMod{request, protocol::ModChoice{id}}};
      },
      600);
  if (!reply) return std::unexpected(reply.error());
  return reply->answer;
}

ProtocolClient::Result<protocol::JobSnapshot> ProtocolClient::startJob(protocol::JobRequest request) {
  auto reply = typed<ServerMessage::JobStarted>(
      [&](protocol::RequestID id) { return protocol::ClientMessage{protocol::ClientMessage::JobStart{id, request}}; }, 10);
  if (!reply) return std::unexpected(reply.error());
  return reply->answer;
}

ProtocolClient::Result<std::pair<protocol::JobSnapshot, std::vector<protocol::WindowResult>>> ProtocolClient::job(
    protocol::JobID id, std::optional<std::uint32_t> afterWindow) {
  auto reply = typed<ServerMessage::JobDetail>(
      [&](protocol::RequestID request) {
        return protocol::ClientMessage{protocol::ClientMessage::JobGet{request, id, afterWindow}};
      },
      60);
  if (!reply) return std::unexpected(reply.error());
  return std::pair{reply->job, reply->windows};
}

ProtocolClient::Result<std::vector<protocol::JobSnapshot>> ProtocolClient::jobs() {
  auto reply = typed<ServerMessage::Jobs>(requestCase<protocol::ClientMessage::JobList>, 10);
  if (!reply) return std::unexpected(reply.error());
  return reply->answer;
}

void ProtocolClient::onJobEvents(std::function<void(const ServerMessage&)> receiver) {
  std::lock_guard lock(lock_);
  jobEvents_ = std::move(receiver);
}

std::shared_ptr<AudioSender> ProtocolClient::open(protocol::StreamID stream, std::uint64_t firstSample, Handler handler) {
  auto sender = std::make_shared<AudioSender>(stream, firstSample, shared_from_this());
  std::optional<ProtocolClientError> endedWith;
  {
    std::lock_guard lock(lock_);
    if (ended_) {
      endedWith = ended_;
    } else {
      handlers_[stream] = handler;
      senders_[stream] = sender;
      if (welcomeResult_) sender->setInitialCredit(welcomeResult_->limits.initialAudioCreditBytes);
    }
  }
  if (endedWith) {
    sender->close();
    handler({StreamEvent::Ended{*endedWith}});
  }
  return sender;
}

void ProtocolClient::forget(protocol::StreamID stream) {
  std::shared_ptr<AudioSender> sender;
  {
    std::lock_guard lock(lock_);
    handlers_.erase(stream);
    if (auto found = senders_.find(stream); found != senders_.end()) {
      sender = std::move(found->second);
      senders_.erase(found);
    }
  }
  if (sender) sender->close();
}

void ProtocolClient::send(const protocol::ClientMessage& message) {
  auto frame = protocol::Wire::frame(message);
  if (!frame) {
    log_("PROTOCOL not encoded: " + frame.error().description());
    return;
  }
  write(frame->encoded());
}

void ProtocolClient::write(std::vector<std::uint8_t> bytes) {
  writes_.async([weak = weak_from_this(), bytes = std::move(bytes)] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->lock_);
      if (self->ended_) return;
    }
    if (auto written = self->stream_->write(bytes); !written) {
      self->end(ProtocolClientError::disconnected("write failed: " + written.error().description()));
    }
  });
}

void ProtocolClient::close() { end(ProtocolClientError::disconnected("closed by the client")); }

void ProtocolClient::closeAfterWrites() {
  writes_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->close();
  });
}

void ProtocolClient::end(const ProtocolClientError& error) {
  std::vector<std::function<void(Result<protocol::Welcome>)>> waiters;
  std::map<protocol::RequestID, Answer> pending;
  std::map<protocol::StreamID, Handler> handlers;
  std::map<protocol::StreamID, std::shared_ptr<AudioSender>> senders;
  {
    std::lock_guard lock(lock_);
    if (ended_) return;
    ended_ = error;
    waiters.swap(welcomeWaiters_);
    pending.swap(pending_);
    handlers.swap(handlers_);
    senders.swap(senders_);
  }
  stream_->close();
  for (auto& [id, sender] : senders) sender->close();
  for (auto& waiter : waiters) waiter(std::unexpected(error));
  for (auto& [id, answer] : pending) answer(std::unexpected(error));
  for (auto& [id, handler] : handlers) handler({StreamEvent::Ended{error}});
  if (onEnd_) onEnd_(error);
}

}  // namespace tamsel::link
