#pragma once
// Anything registered in a connection's stream registry: live runs (and later caption runs and job
// audio streams). Both calls come from the connection's handling task or its clean-up, never wait
// for the engine, and must tolerate each other in any order.
#include <string>
#include "protocol/wire/frame.h"

namespace tamsel::link {

class ServedStream {
 public:
  virtual ~ServedStream() = default;
  virtual void accept(protocol::AudioFrame frame) = 0;
  virtual void cancel(const std::string& reason) = 0;
};

}  // namespace tamsel::link
