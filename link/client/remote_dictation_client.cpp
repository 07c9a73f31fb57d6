#include "link/client/remote_dictation_client.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "common/bundle_info.h"
#include "link/client/once.h"
#include "link/client/tcp_stream.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"

namespace tamsel::link {

namespace async = platform::async;
using protocol::ServerMessage;

namespace {

constexpr double sampleRate = 16000;

std::string printed(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

double milliseconds(platform::Clock::Duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string seconds(std::uint64_t sample) { return printed("%.2f", static_cast<double>(sample) / sampleRate); }

}  // namespace

bool RemoteDictationEndpoint::isUsable() const {
  return enabled && host.find_first_not_of(" \t\n\r\v\f") != std::string::npos;
}

std::shared_ptr<RemoteDictationClient> RemoteDictationClient::make(const RemoteDictationEndpoint& endpoint) {
  return make(Settings{.open = [host = endpoint.host, port = endpoint.port]()
                           -> std::expected<std::shared_ptr<protocol::ByteStream>, RemoteDictationError> {
    auto stream = TCPStream::connect(host, port);
    if (!stream) return std::unexpected(stream.error());
    return *stream;
  }});
}

std::shared_ptr<RemoteDictationClient> RemoteDictationClient::make(Settings settings) {
  return std::shared_ptr<RemoteDictationClient>(new RemoteDictationClient(std::move(settings)));
}

std::string RemoteDictationClient::defaultDeviceName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::optional<std::string> RemoteDictationClient::appBuild() {
  const auto& bundle = common::BundleInfo::main();
  const auto version = bundle.value("CFBundleShortVersionString");
  if (!version) return std::nullopt;
  return *version + " (" + bundle.value("CFBundleVersion").value_or("?") + ")";
}

async::Async<std::expected<void, RemoteDictationError>> RemoteDictationClient::checkConnection(
    RemoteDictationEndpoint endpoint) {
  auto checking = async::detached([endpoint]() -> async::Async<std::expected<void, RemoteDictationError>> {
    auto stream = TCPStream::connect(endpoint.host, endpoint.port);
    if (!stream) co_return std::unexpected(stream.error());
    (*stream)->close();
    co_return std::expected<void, RemoteDictationError>{};
  });
  co_return co_await checking.value();
}

async::Async<std::expected<void, RemoteDictationError>> RemoteDictationClient::start(Text onTranscript, Text onStatus,
                                                                                     Done onDone) {
  auto self = shared_from_this();
  {
    std::lock_guard guard(lock_);
    onTranscript_ = std::move(onTranscript);
    onStatus_ = std::move(onStatus);
    onDone_ = std::move(onDone);
  }
  platform::Clock& clock = settings_.clock;
  const auto t0 = clock.now();
  using Opened = std::expected<std::shared_ptr<protocol::ByteStream>, RemoteDictationError>;
  auto opening = async::detached([open = settings_.open]() -> async::Async<Opened> { co_return open(); });
  auto opened = co_await opening.value();
  if (!opened) co_return std::unexpected(opened.error());
  const auto t1 = clock.now();
  std::weak_ptr<RemoteDictationClient> weak = self;
  auto client = ProtocolClient::make(
      *opened,
      {protocol::ProtocolVersion::oldest(), protocol::ProtocolVersion::current(), settings_.kind, settings_.deviceName,
       appBuild()},
      [weak](const std::string& line) {
        auto me = weak.lock();
        if (!me) return;
        Text status;
        {
          std::lock_guard guard(me->lock_);
          status = me->onStatus_;
        }
        if (status) status(line);
      },
      [weak](const ProtocolClientError& error) {
        if (auto me = weak.lock()) me->connectionEnded(error);
      },
      clock);
  bool closed;
  {
    std::lock_guard guard(lock_);
    client_ = client;
    closed = closed_;
  }
  if (closed) {
    client->close();
    co_return std::unexpected(RemoteDictationError::disconnected());
  }
  auto ready = co_await waitReady(&client);
  if (ready) {
    Text status;
    {
      std::lock_guard guard(lock_);
      status = onStatus_;
    }
    if (status) {
      status("ready mac=" + *ready + " via=" + client->label() + " open_ms=" + printed("%.1f", milliseconds(t1 - t0)) +
             " ready_ms=" + printed("%.1f", milliseconds(clock.now() - t0)));
    }
    co_return std::expected<void, RemoteDictationError>{};
  }
  {
    std::lock_guard guard(lock_);
    closed_ = true;
  }
  deliverReady(std::unexpected(RemoteDictationError::disconnected()));
  client->close();
  co_return std::unexpected(ready.error());
}

// The caller keeps `client` alive. Only trivially destructible captures: g++ 12 destroys some
// temporaries of a co_await expression twice.
async::Async<RemoteDictationClient::Ready> RemoteDictationClient::waitReady(const std::shared_ptr<ProtocolClient>* client) {
  co_return co_await async::withCheckedContinuation<Ready>([this, client](async::CheckedContinuation<Ready> continuation) {
    auto once = std::make_shared<Once<Ready>>(std::move(continuation));
    std::optional<Ready> taken;
    {
      std::lock_guard guard(lock_);
      if (readyResult_) {
        taken = readyResult_;
      } else {
        ready_ = [once](Ready result) { once->fire(std::move(result)); };
      }
    }
    if (taken) {
      once->fire(std::move(*taken));
      return;
    }
    openLive(*client);
    settings_.clock.wakeAt(settings_.clock.now() + settings_.answerTimeout, [weak = weak_from_this()] {
      if (auto me = weak.lock()) me->deliverReady(std::unexpected(RemoteDictationError::noAnswer()));
    });
  });
}

void RemoteDictationClient::deliverReady(Ready result) {
  std::function<void(Ready)> ready;
  {
    std::lock_guard guard(lock_);
    if (readyResult_) return;
    readyResult_ = result;
    ready = std::move(ready_);
    ready_ = nullptr;
  }
  if (ready) ready(std::move(result));
}

void RemoteDictationClient::openLive(const std::shared_ptr<ProtocolClient>& client) {
  const protocol::StreamID id = client->nextStreamID();
  auto sender = client->open(id, 0, [weak = weak_from_this(), id](const StreamEvent& event) {
    if (auto me = weak.lock()) me->handle(event, id);
  });
  {
    std::lock_guard guard(lock_);
    live_ = Live{id, sender};
    lastProgress_.reset();
    lastProgressAt_.reset();
    quietSince_.reset();
  }
  std::optional<protocol::Language> language;
  if (settings_.language) language = protocol::Language{*settings_.language};
  client->send({protocol::ClientMessage::LiveStart{{id, language}}});
}

void RemoteDictationClient::handle(const StreamEvent& event, protocol::StreamID id) {
  std::optional<protocol::StreamID> liveID;
  Text status;
  {
    std::lock_guard guard(lock_);
    if (live_) liveID = live_->id;
    status = onStatus_;
  }
  if (const auto* error = std::get_if<StreamEvent::Error>(&event.value)) {
    deliverReady(std::unexpected(RemoteDictationError::remote(error->error.message)));
    if (status) status(error->error.message);
    return;
  }
  const auto* message = std::get_if<StreamEvent::Message>(&event.value);
  if (!message) return;  // the end comes through connectionEnded
  const auto& value = message->message.value;
  if (value.is<ServerMessage::LiveReady>()) {
    bool restarted;
    std::shared_ptr<ProtocolClient> client;
    {
      std::lock_guard guard(lock_);
      restarted = readyResult_.has_value();
      client = client_;
    }
    if (restarted) {
      if (status) status("restart ready");
      return;
    }
    const auto welcome = client ? client->welcomed() : std::nullopt;
    deliverReady(welcome ? welcome->serverName : std::string("Computer"));
  } else if (const auto* transcript = value.as<ServerMessage::LiveTranscript>()) {
    if (liveID != transcript->payload.stream) return;
    Text onTranscript;
    {
      std::lock_guard guard(lock_);
      ++transcripts_;
      onTranscript = onTranscript_;
    }
    if (onTranscript) onTranscript(transcript->payload.text);
  } else if (const auto* progress = value.as<ServerMessage::LiveProgress>()) {
    if (liveID != progress->payload.stream) return;
    const auto now = settings_.clock.now();
    std::optional<std::string> line;
    {
      std::lock_guard guard(lock_);
      line = noteProgress(progress->payload, now);
    }
    if (line && status) status(*line);
  } else if (value.is<ServerMessage::LiveDone>()) {
    std::optional<platform::Clock::Instant> finishedAt;
    std::int64_t transcripts, samples;
    std::shared_ptr<ProtocolClient> client;
    bool finishing;
    {
      std::lock_guard guard(lock_);
      finishedAt = finishedAt_;
      transcripts = transcripts_;
      samples = samplesSent_;
      client = client_;
      finishing = finishing_ == id;
    }
    if (!finishing) return;
    const std::string ms = finishedAt ? printed("%.1f", milliseconds(settings_.clock.now() - *finishedAt)) : "-";
    if (status) {
      status("done finish_to_done_ms=" + ms + " transcripts=" + std::to_string(transcripts) +
             " audio_s=" + printed("%.2f", static_cast<double>(samples) / sampleRate));
    }
    if (client) client->closeAfterWrites();
  }
}

std::optional<std::string> RemoteDictationClient::noteProgress(const protocol::LiveProgress& p,
                                                               platform::Clock::Instant now) {
  std::vector<std::string> lines;
  const std::string heard = seconds(p.audioThroughSample);
  if (lastProgressAt_ && now - *lastProgressAt_ > std::chrono::milliseconds(600)) {
    lines.push_back("progress: no decode for " + printed("%.1f", milliseconds(now - *lastProgressAt_)) + " ms (decode " +
                    std::to_string(p.decode) + ", heard " + heard + " s)");
  }
  if (!lastProgress_ || lastProgress_->revision != p.revision) {
    if (quietSince_) {
      const Quiet quiet = *quietSince_;
      quietSince_.reset();
      if (p.decode > quiet.decode + 1) {
        lines.push_back("progress: " + std::to_string(p.decode - quiet.decode - 1) + " decode(s) without new text over " +
                        printed("%.1f", milliseconds(now - quiet.at)) + " ms (heard " + seconds(quiet.through) +
                        "\u2192" + heard + " s)");
      }
    }
  } else if (!quietSince_) {
    quietSince_ = Quiet{lastProgress_->decode, lastProgress_->audioThroughSample, lastProgressAt_.value_or(now)};
  }
  lastProgressAt_ = now;
  lastProgress_ = p;
  if (lines.empty()) return std::nullopt;
  std::string joined = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) joined += "; " + lines[i];
  return joined;
}

void RemoteDictationClient::connectionEnded(const ProtocolClientError& error) {
  bool closed;
  Text status;
  Done done;
  {
    std::lock_guard guard(lock_);
    closed = closed_;
    status = onStatus_;
    if (!doneCalled_) done = std::move(onDone_);
    doneCalled_ = true;
  }
  if (const auto* ended = std::get_if<ProtocolClientError::Disconnected>(&error.value);
      ended && !closed && status && ended->reason.find("closed by the client") == std::string::npos) {
    status("link ended: " + ended->reason);
  }
  deliverReady(std::unexpected(RemoteDictationError::of(error)));
  if (done) done();
}

void RemoteDictationClient::send(std::vector<float> samples) {
  if (samples.empty()) return;
  std::shared_ptr<AudioSender> sender;
  {
    std::lock_guard guard(lock_);
    if (!live_) return;
    sender = live_->sender;
    samplesSent_ += static_cast<std::int64_t>(samples.size());
  }
  sender->enqueue(samples);
}

void RemoteDictationClient::finish() {
  std::optional<Live> live;
  {
    std::lock_guard guard(lock_);
    finishedAt_ = settings_.clock.now();
    live = live_;
    finishing_ = live ? std::optional(live->id) : std::nullopt;
  }
  if (live) live->sender->finish({protocol::ClientMessage::LiveFinish{{{live->id}}}});
}

void RemoteDictationClient::restart() {
  std::shared_ptr<ProtocolClient> client;
  std::optional<Live> old;
  {
    std::lock_guard guard(lock_);
    client = client_;
    old = live_;
  }
  if (!client || !old) return;
  old->sender->close();
  client->forget(old->id);
  client->send({protocol::ClientMessage::LiveCancel{{{old->id}}}});
  openLive(client);
}

void RemoteDictationClient::cancel() {
  std::shared_ptr<ProtocolClient> client;
  std::optional<Live> live;
  {
    std::lock_guard guard(lock_);
    client = client_;
    live = live_;
  }
  if (!client || !live) {
    close();
    return;
  }
  live->sender->close();
  client->send({protocol::ClientMessage::LiveCancel{{{live->id}}}});
  client->closeAfterWrites();
}

void RemoteDictationClient::close() {
  std::shared_ptr<ProtocolClient> client;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    client = client_;
  }
  deliverReady(std::unexpected(RemoteDictationError::disconnected()));
  if (client) client->close();
}

}  // namespace tamsel::link
