#include "link/server/remote_caption_engine.h"

#include <condition_variable>

#include "link/server/caption_conversion.h"
#include "link/server/linked_pcm.h"
#include "platform/base/printf_text.h"

namespace tamsel::link {

using protocol::ClientMessage;
using protocol::ServerMessage;
using Output = platform::async::AsyncStream<engine::CaptionedSegment>;

class RemoteCaptionWindow : public std::enable_shared_from_this<RemoteCaptionWindow> {
 public:
  RemoteCaptionWindow(int64_t from, int64_t to, std::shared_ptr<const engine::PCMSource> source,
                      const RemoteCaptionEngine::Options& options, const protocol::Hello& hello, Output::Continuation out)
      : from_(from), to_(to), source_(std::move(source)), options_(options), hello_(hello), out_(std::move(out)),
        clock_(*options.clock), started_(clock_.now()) {}

  void run(const RemoteCaptionEngine::Open& open);
  void close();

 private:
  void handle(const StreamEvent& event);
  void connectionEnded(const ProtocolClientError& error);
  void send(int64_t readThrough);
  void end(std::optional<std::string> error);
  std::optional<double> secondsAt(const std::optional<platform::Clock::Instant>& at) const {
    if (!at) return std::nullopt;
    return std::chrono::duration<double>(*at - started_).count();
  }

  const int64_t from_;
  const int64_t to_;
  const std::shared_ptr<const engine::PCMSource> source_;
  const RemoteCaptionEngine::Options& options_;  // the engine's, which outlives its windows' threads
  const protocol::Hello hello_;
  const Output::Continuation out_;
  platform::Clock& clock_;
  const platform::Clock::Instant started_;

  std::mutex lock_;  // guards the fields below
  std::condition_variable changed_;
  std::shared_ptr<ProtocolClient> client_;
  std::optional<protocol::StreamID> stream_;
  std::shared_ptr<AudioSender> sender_;
  bool closed_ = false;
  bool ended_ = false;
  bool reported_ = false;  // the end's log line, report and stream finish are done
  std::optional<platform::Clock::Instant> readyAt_;
  std::optional<int64_t> acceptedThrough_;
  int64_t segments_ = 0;
  std::optional<platform::Clock::Instant> firstSegmentAt_;
  std::optional<protocol::CaptionWindowReport> report_;
};

void RemoteCaptionWindow::run(const RemoteCaptionEngine::Open& open) {
  auto stream = open();
  if (!stream) return end(stream.error());
  std::weak_ptr<RemoteCaptionWindow> weak = weak_from_this();
  auto client = ProtocolClient::make(
      std::move(*stream), hello_, options_.log,
      [weak](const ProtocolClientError& error) {
        if (auto window = weak.lock()) window->connectionEnded(error);
      },
      clock_);
  const protocol::StreamID id = client->nextStreamID();
  auto sender = client->open(id, static_cast<std::uint64_t>(from_), [weak](const StreamEvent& event) {
    if (auto window = weak.lock()) window->handle(event);
  });
  {
    std::lock_guard lock(lock_);
    client_ = client;
    stream_ = id;
    sender_ = sender;
    if (closed_) {
      client->end(ProtocolClientError::disconnected("closed by the client"));
      return end(std::nullopt);
    }
  }
  const std::optional<protocol::Language> source = wireLanguage(options_.sourceLanguage);
  std::vector<protocol::Language> targets;
  for (const auto& target : options_.targets) targets.push_back(wireLanguage(target));
  client->send({ClientMessage::CaptionStart{{id, static_cast<std::uint64_t>(from_), static_cast<std::uint64_t>(to_),
                                             static_cast<std::uint64_t>(source_->count()), source, targets,
                                             wireEngine(options_.engine), options_.streamingSettings}}});
  clock_.wakeAt(clock_.now() + options_.answerTimeout, [weak] {
    auto window = weak.lock();
    if (!window) return;
    bool unanswered = false;
    {
      std::lock_guard lock(window->lock_);
      unanswered = !window->readyAt_ && !window->ended_;
    }
    if (unanswered) window->end(ProtocolClientError::noAnswer().description());
  });
  std::optional<int64_t> readThrough;
  {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return acceptedThrough_ || closed_ || ended_; });
    if (!closed_ && !ended_) readThrough = acceptedThrough_;
  }
  if (readThrough) send(*readThrough);
  // The thread keeps the window until its end: answers and the client's end find it through weak
  // references. A close ends the client, and so the window.
  std::unique_lock lock(lock_);
  // Until the end is reported too: the engine's owner reads the log once the thread is joined.
  changed_.wait(lock, [&] { return reported_; });
}

void RemoteCaptionWindow::handle(const StreamEvent& event) {
  if (const auto* error = std::get_if<StreamEvent::Error>(&event.value)) return end(error->error.message);
  const auto* message = std::get_if<StreamEvent::Message>(&event.value);
  if (!message) return;  // the end: the client's end callback handles it
  const auto& value = message->message.value;
  if (const auto* accepted = value.as<ServerMessage::CaptionAccepted>()) {
    const std::uint64_t through = accepted->readThrough;
    if (through < static_cast<std::uint64_t>(from_) || through > static_cast<std::uint64_t>(source_->count()))
      return end(CaptionLinkError::badRequest("readThrough " + std::to_string(through)).text);
    {
      std::lock_guard lock(lock_);
      readyAt_ = clock_.now();
      acceptedThrough_ = static_cast<int64_t>(through);
    }
    changed_.notify_all();
  } else if (const auto* segment = value.as<ServerMessage::CaptionSegment>()) {
    {
      std::lock_guard lock(lock_);
      segments_ += 1;
      if (!firstSegmentAt_) firstSegmentAt_ = clock_.now();
    }
    if (options_.onWireSegment) options_.onWireSegment(segment->segment);
    out_.yield(engineSegment(segment->segment));
  } else if (const auto* done = value.as<ServerMessage::CaptionDone>()) {
    {
      std::lock_guard lock(lock_);
      report_ = done->report;
    }
    end(std::nullopt);
  } else {
    end("unexpected " + std::string(message->message.name()) + " in a caption window");
  }
}

void RemoteCaptionWindow::connectionEnded(const ProtocolClientError& error) {
  bool quiet = false;
  {
    std::lock_guard lock(lock_);
    quiet = closed_ || ended_;
  }
  end(quiet ? std::nullopt : std::optional(error.description()));
}

void RemoteCaptionWindow::send(int64_t readThrough) {
  std::shared_ptr<AudioSender> sender;
  {
    std::lock_guard lock(lock_);
    sender = sender_;
  }
  for (int64_t at = from_; at < readThrough;) {
    {
      std::lock_guard lock(lock_);
      if (closed_ || ended_) return;
    }
    const int64_t upto = std::min(readThrough, at + static_cast<int64_t>(AudioSender::maximumFrameSamples));
    auto chunk = source_->samples(at, upto);
    if (!chunk) return end(chunk.error().message);
    if (static_cast<int64_t>(chunk->size()) != upto - at)
      return end(CaptionLinkError::badRequest("the source gave " + std::to_string(chunk->size()) + " of " +
                                              std::to_string(upto - at) + " samples at " + std::to_string(at))
                     .text);
    if (auto written = sender->write(*chunk); !written) {
      bool quiet = false;
      {
        std::lock_guard lock(lock_);
        quiet = closed_ || ended_;
      }
      if (!quiet) end(written.error().description());
      return;
    }
    at = upto;
  }
}

void RemoteCaptionWindow::close() {
  std::shared_ptr<ProtocolClient> client;
  std::shared_ptr<AudioSender> sender;
  std::optional<protocol::StreamID> stream;
  bool ended = false;
  {
    std::lock_guard lock(lock_);
    if (closed_) return;
    closed_ = true;
    client = client_;
    sender = sender_;
    stream = stream_;
    ended = ended_;
  }
  changed_.notify_all();
  if (sender) sender->close();
  if (!client) return;
  if (!ended && stream) client->send({ClientMessage::CaptionCancel{{*stream}}});
  client->closeAfterWrites();
}

void RemoteCaptionWindow::end(std::optional<std::string> error) {
  std::optional<platform::Clock::Instant> readyAt, firstSegmentAt;
  std::optional<protocol::CaptionWindowReport> wire;
  int64_t segments = 0, sent = 0;
  bool closed = false;
  std::shared_ptr<AudioSender> sender;
  {
    std::lock_guard lock(lock_);
    if (ended_) return;
    ended_ = true;
    readyAt = readyAt_;
    firstSegmentAt = firstSegmentAt_;
    wire = report_;
    segments = segments_;
    closed = closed_;
    sender = sender_;
  }
  changed_.notify_all();
  // The audio sent is the sender's count, which takes a frame in before the server can see it (a count
  // kept after each write returned could be overtaken by the answer to that frame).
  if (sender) sent = static_cast<int64_t>(sender->position()) - from_;
  const double total = std::chrono::duration<double>(clock_.now() - started_).count();
  auto ms = [](const std::optional<double>& seconds) {
    return seconds ? platform::printfText("%.1f", *seconds * 1000) : std::string("-");
  };
  std::optional<engine::CaptionWindowReport> report;
  if (wire) report = engineReport(*wire);
  if (options_.log) {
    std::string line = "CAPTIONS window " + platform::printfText("%.1f–%.1f s", double(from_) / 16000, double(to_) / 16000) +
                       " " + (error ? "failed error=" + *error : closed ? "cancelled" : "done") + " ready_ms=" +
                       ms(secondsAt(readyAt)) + " first_segment_ms=" + ms(secondsAt(firstSegmentAt)) + " total_ms=" +
                       ms(total) + " segments=" + std::to_string(segments) +
                       platform::printfText(" audio_s=%.1f", double(sent) / 16000);
    if (report)
      line += platform::printfText(" gate_wait_s=%.2f encoder_s=%.2f prefill_s=%.2f decode_s=%.2f", report->gateWaitSeconds,
                                   report->encoderSeconds, report->prefillSeconds, report->decodeSeconds);
    options_.log(line);
  }
  if (options_.onWindowEnd)
    options_.onWindowEnd({from_, to_, error ? "failed: " + *error : closed ? "cancelled" : "done", secondsAt(readyAt),
                          secondsAt(firstSegmentAt), total, segments, sent, report});
  if (error) {
    out_.finish(std::make_exception_ptr(engine::CaptionError{*error}));
  } else {
    out_.finish();
  }
  close();
  {
    std::lock_guard lock(lock_);
    reported_ = true;
  }
  changed_.notify_all();
}

RemoteCaptionEngine::RemoteCaptionEngine(Open open, Options options)
    : open_(std::move(open)),
      options_(std::move(options)),
      hello_{protocol::ProtocolVersion::oldest(), protocol::ProtocolVersion::current(), options_.clientKind,
             options_.clientName, options_.build} {}

RemoteCaptionEngine::~RemoteCaptionEngine() {
  std::vector<Running> running;
  {
    std::lock_guard lock(lock_);
    running.swap(running_);
  }
  for (auto& held : running)
    if (auto window = held.window.lock()) window->close();
  for (auto& held : running) held.thread.join();
}

void RemoteCaptionEngine::reapLocked() {
  std::erase_if(running_, [](Running& held) {
    if (!held.finished->load()) return false;
    held.thread.join();  // its body has returned
    return true;
  });
}

std::size_t RemoteCaptionEngine::heldWindows() {
  std::lock_guard lock(lock_);
  reapLocked();
  return running_.size();
}

Output RemoteCaptionEngine::captions(std::shared_ptr<const engine::PCMSource> source, int64_t from, std::optional<int64_t> to) {
  auto [stream, out] = Output::make();
  const int64_t end = to.value_or(source->count());
  auto window = std::make_shared<RemoteCaptionWindow>(from, end, std::move(source), options_, hello_, out);
  std::weak_ptr<RemoteCaptionWindow> weak = window;
  out.onTermination([weak] {
    if (auto window = weak.lock()) window->close();
  });
  std::lock_guard lock(lock_);
  reapLocked();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  running_.push_back({window, std::thread([window, finished, this] {
                        pthread_setname_np(pthread_self(), "caption window");
                        window->run(open_);
                        finished->store(true);
                      }),
                      finished});
  return std::move(stream);
}

}  // namespace tamsel::link
