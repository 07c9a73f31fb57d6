#pragma once
// Sends one client stream's audio under the server's credit: never more sample bytes than
// initial + granted, frames of at most 16000 samples numbered without gaps. Push with the blocking
// write(), or with enqueue() and a pump thread followed by finish(then:), which sends its message
// after the last queued sample. Nothing leaves before the welcome's initial credit is known.
//
// The sender never calls the client while holding its condition; the client may take the
// condition while holding its own lock (open), never the reverse.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>
#include "link/client/protocol_client_error.h"
#include "protocol/envelope/client_message.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::link {

class ProtocolClient;

class AudioSender : public std::enable_shared_from_this<AudioSender> {
 public:
  static constexpr std::size_t maximumFrameSamples = 16000;

  AudioSender(protocol::StreamID stream, std::uint64_t firstSample, std::shared_ptr<ProtocolClient> client);

  // Blocks until every sample is framed and queued; disconnected("the stream closed") when the
  // sender is or becomes closed first.
  std::expected<void, ProtocolClientError> write(const std::vector<float>& samples);
  // Never blocks; ignored when empty, closed or finishing.
  void enqueue(const std::vector<float>& samples);
  // Sends `trailer` after the queued samples; ignored when closed or already finishing.
  void finish(protocol::ClientMessage trailer);
  // (sent, allowed) in bytes; allowed counts a missing initial credit as 0.
  std::pair<std::uint64_t, std::uint64_t> credit();
  std::uint64_t position();
  void close();
  protocol::StreamID stream() const { return stream_; }

  // Used by the client.
  void setInitialCredit(std::uint64_t bytes);
  void addGrant(std::uint64_t bytes);

 private:
  // The credit gate and framing; false when the sender closed on the way.
  bool send(const std::vector<float>& samples);
  void startPump();  // with the condition held
  void pump();

  const protocol::StreamID stream_;
  const std::shared_ptr<ProtocolClient> client_;
  std::mutex mutex_;
  std::condition_variable condition_;
  std::optional<std::uint64_t> initial_;
  std::uint64_t granted_ = 0;
  std::uint64_t sent_ = 0;
  std::uint64_t nextSample_;
  std::vector<float> queued_;
  std::optional<protocol::ClientMessage> trailer_;
  bool closed_ = false;
  bool pumping_ = false;
};

}  // namespace tamsel::link
