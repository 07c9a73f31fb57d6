#include "link/server/outbox.h"

#include "protocol/envelope/wire.h"
#include "protocol/wire/half_closable.h"

namespace tamsel::link {

Outbox::Outbox(std::shared_ptr<protocol::ByteStream> stream, std::string tag, Log log)
    : stream_(std::move(stream)),
      queue_("org.tamsel.protocol.write"),
      tag_(std::move(tag)),
      // A server configured without a log still sends: calling an empty one would throw out of the
      // connection's task and leave the connection and its streams open for good.
      log_(log ? std::move(log) : Log([](const std::string&) {})) {}

void Outbox::send(const protocol::ServerMessage& message) {
  auto frame = protocol::Wire::frame(message);
  if (!frame) {
    log_("LINK " + tag_ + " not encoded: " + frame.error().description());
    return;
  }
  queue_.async([stream = stream_, bytes = frame->encoded(), tag = tag_, log = log_] {
    if (auto written = stream->write(bytes); !written) {
      log("LINK " + tag + " write failed: " + written.error().description());
      stream->close();
    }
  });
}

void Outbox::end(std::function<void()> then) {
  queue_.async([stream = stream_, then = std::move(then)] {
    if (auto* halfClosable = dynamic_cast<protocol::HalfClosable*>(stream.get())) halfClosable->finish();
    stream->close();
    if (then) then();
  });
}

}  // namespace tamsel::link
