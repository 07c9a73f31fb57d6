#pragma once
// The only writer of a served connection: encodes server messages on the caller's thread and writes
// them whole, in call order, on the serial queue "org.tamsel.protocol.write". A failed write is
// logged and closes the stream, which ends the connection through its reader.
#include <functional>
#include <memory>
#include <string>
#include "platform/async/serial_queue.h"
#include "protocol/envelope/server_message.h"
#include "protocol/wire/byte_stream.h"

namespace tamsel::link {

class Outbox {
 public:
  using Log = std::function<void(const std::string&)>;
  Outbox(std::shared_ptr<protocol::ByteStream> stream, std::string tag, Log log);
  // Any thread; never waits for the network.
  void send(const protocol::ServerMessage& message);
  // After every write queued before it: finish the sending side when the stream can, close the
  // stream, then run `then` on the write queue.
  void end(std::function<void()> then);

 private:
  std::shared_ptr<protocol::ByteStream> stream_;
  platform::SerialQueue queue_;
  std::string tag_;
  Log log_;
};

}  // namespace tamsel::link
