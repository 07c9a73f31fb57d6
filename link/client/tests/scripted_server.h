#pragma once
// The server end of a socket pair for the client's tests: the test reads what the client wrote and
// answers as it likes. Reads give up after 20 s, so a client that stops writing fails its test.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "link/client/local_socket.h"
#include "protocol/envelope/client_message.h"
#include "protocol/envelope/server_message.h"
#include "protocol/envelope/wire.h"
#include "protocol/wire/frame_reader.h"

namespace tamsel::link {

using protocol::ClientMessage;
using protocol::ServerMessage;

class ScriptedServer {
 public:
  explicit ScriptedServer(std::shared_ptr<LocalSocketConnection> stream) : stream_(std::move(stream)), reader_(*stream_, 64 << 20) {
    timeval timeout{20, 0};
    ::setsockopt(stream_->fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  std::optional<protocol::Frame> frame() {
    auto next = reader_.next();
    if (!next || !*next) return std::nullopt;
    return **next;
  }
  ClientMessage message() {
    auto next = frame();
    EXPECT_TRUE(next && next->messageBytes());
    if (!next || !next->messageBytes()) return {};
    return *protocol::Wire::clientMessage(*next->messageBytes());
  }
  protocol::AudioFrame audio() {
    auto next = frame();
    EXPECT_TRUE(next && next->audioFrame());
    if (!next || !next->audioFrame()) return {};
    return *next->audioFrame();
  }
  void send(const ServerMessage& message) { ASSERT_TRUE(stream_->write(protocol::Wire::frame(message)->encoded())); }
  void welcome(std::uint64_t credit = 4194304) {
    protocol::Welcome welcome{{3}, protocol::AccessLevel::transcription, {}, {16777216, credit, 8}, "Desk", "1"};
    send({ServerMessage::Welcome{welcome}});
  }
  LocalSocketConnection& stream() { return *stream_; }

 private:
  std::shared_ptr<LocalSocketConnection> stream_;
  protocol::FrameReader reader_;
};

}  // namespace tamsel::link
