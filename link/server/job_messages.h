#pragma once
// What the protocol server needs of the file job manager (which lives above the server): the job
// messages of a connection, and the end of a connection, whose subscription to job changes goes.
#include <memory>
#include "platform/async/async.h"
#include "protocol/envelope/client_message.h"

namespace tamsel::link {

class ServerConnection;

class JobMessages {
 public:
  virtual ~JobMessages() = default;
  virtual platform::async::Async<void> handle(protocol::ClientMessage message,
                                              std::shared_ptr<ServerConnection> connection) = 0;
  // From any thread; the connection object may be gone by the time it is handled.
  virtual void connectionEnded(const ServerConnection* connection) = 0;
};

}  // namespace tamsel::link
