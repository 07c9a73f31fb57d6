#pragma once
// The client end of the framed service protocol over any ByteStream: sends the hello first, reads
// on its own thread "tamsel-protocol client" (every answer, stream event and job event is delivered
// there), pairs requests with answers by RequestID, feeds stream credit to the AudioSenders, and
// ends exactly once, failing everything that still waits. Waits take a platform::Clock, so a test
// advances time instead of sleeping; an absent timeout waits without limit.
//
// Lock order: `lock_` may be held while taking a sender's condition (open), never the reverse; no
// callback runs under `lock_`.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "link/client/audio_sender.h"
#include "link/client/protocol_client_error.h"
#include "platform/async/async.h"
#include "platform/async/serial_queue.h"
#include "platform/os/clock.h"
#include "protocol/envelope/client_message.h"
#include "protocol/envelope/server_message.h"
#include "protocol/wire/byte_stream.h"

namespace tamsel::link {

struct StreamEvent {
  struct Message {
    protocol::ServerMessage message;
  };
  struct Error {
    protocol::ProtocolError error;
  };
  struct Ended {
    ProtocolClientError error;
  };
  std::variant<Message, Error, Ended> value;
};

class ProtocolClient : public std::enable_shared_from_this<ProtocolClient> {
 public:
  using Log = std::function<void(const std::string&)>;
  using OnEnd = std::function<void(const ProtocolClientError&)>;
  using Handler = std::function<void(const StreamEvent&)>;
  template <class T>
  using Result = std::expected<T, ProtocolClientError>;
  using Timeout = std::optional<platform::Clock::Duration>;

  // Queues the hello and starts the reader thread; never fails (a dead transport shows up as the end).
  static std::shared_ptr<ProtocolClient> make(std::shared_ptr<protocol::ByteStream> stream, protocol::Hello hello,
                                              Log log = nullptr, OnEnd onEnd = nullptr,
                                              platform::Clock& clock = platform::Clock::monotonic());
  ~ProtocolClient();

  // The welcome, or refused; noAnswer when the timeout passes first. A welcome that came before
  // the end is still returned after it.
  Result<protocol::Welcome> welcomeBlocking(Timeout timeout);
  // The same for a task: suspends instead of blocking; the timeout is a timer on the clock.
  platform::async::Async<Result<protocol::Welcome>> welcome(Timeout timeout);
  std::optional<protocol::Welcome> welcomed();
  bool offersMods();
  std::string label() const { return stream_->label(); }

  protocol::RequestID nextRequestID();
  protocol::StreamID nextStreamID();
  // Sends the message built from a fresh id and waits for the answer that carries it.
  Result<protocol::ServerMessage> requestBlocking(const std::function<protocol::ClientMessage(protocol::RequestID)>& build,
                                                  Timeout timeout);
  platform::async::Async<Result<protocol::ServerMessage>> request(
      std::function<protocol::ClientMessage(protocol::RequestID)> build, Timeout timeout);
  // The typed calls, each with its fixed timeout (10 s; chooseMod 600 s, job 60 s).
  Result<protocol::Status> status();
  Result<protocol::Stats> stats();
  Result<protocol::ModsListing> mods();
  Result<protocol::ModsListing> chooseMod(std::optional<std::string> id);
  Result<protocol::JobSnapshot> startJob(protocol::JobRequest request);
  Result<std::pair<protocol::JobSnapshot, std::vector<protocol::WindowResult>>> job(
      protocol::JobID id, std::optional<std::uint32_t> afterWindow);
  Result<std::vector<protocol::JobSnapshot>> jobs();
  void onJobEvents(std::function<void(const protocol::ServerMessage&)> receiver);

  // Registers the stream's handler and sender locally; the caller then sends liveStart.
  std::shared_ptr<AudioSender> open(protocol::StreamID stream, std::uint64_t firstSample, Handler handler);
  void forget(protocol::StreamID stream);
  void send(const protocol::ClientMessage& message);
  void write(std::vector<std::uint8_t> bytes);
  void close();
  void closeAfterWrites();
  void end(const ProtocolClientError& error);

 private:
  using Answer = std::function<void(Result<protocol::ServerMessage>)>;
  ProtocolClient(std::shared_ptr<protocol::ByteStream> stream, Log log, OnEnd onEnd, platform::Clock& clock);
  // Registers `deliver` to receive the welcome (now, when one is recorded or the client ended).
  void onWelcome(std::function<void(Result<protocol::Welcome>)> deliver);
  // Registers `deliver` as the answer slot of a fresh request and sends it; false when ended.
  protocol::RequestID registerRequest(const std::function<protocol::ClientMessage(protocol::RequestID)>& build,
                                      std::function<void(Result<protocol::ServerMessage>)> deliver);
  void readLoop();
  void route(const protocol::ServerMessage& message);
  template <class Reply>
  Result<Reply> typed(const std::function<protocol::ClientMessage(protocol::RequestID)>& build, double seconds);

  const std::shared_ptr<protocol::ByteStream> stream_;
  const Log log_;
  const OnEnd onEnd_;
  platform::Clock& clock_;
  platform::SerialQueue writes_;

  std::mutex lock_;  // guards the fields below
  std::optional<protocol::Welcome> welcomeResult_;
  std::vector<std::function<void(Result<protocol::Welcome>)>> welcomeWaiters_;
  std::map<protocol::RequestID, Answer> pending_;
  std::map<protocol::StreamID, Handler> handlers_;
  std::map<protocol::StreamID, std::shared_ptr<AudioSender>> senders_;
  std::uint64_t nextID_ = 1;
  std::optional<ProtocolClientError> ended_;
  std::function<void(const protocol::ServerMessage&)> jobEvents_;
};

}  // namespace tamsel::link
