#pragma once
// TamselLinkListener: the bridge from the link node to the protocol server. One thread, "tamsel-link
// accept", takes every admitted incoming link stream and serves it as a connection of the device
// that the stream's endpoint id names. Stopping closes the node, which ends the thread; a stopped
// listener is not started again.
#include <memory>
#include <mutex>
#include <thread>

#include "link/quic/link_handles.h"
#include "link/server/protocol_server.h"

namespace tamsel::link {

class TamselLinkListener {
 public:
  TamselLinkListener(std::shared_ptr<TamselLinkNode> node, std::shared_ptr<ProtocolServer> server);
  ~TamselLinkListener();  // stops
  TamselLinkListener(const TamselLinkListener&) = delete;
  TamselLinkListener& operator=(const TamselLinkListener&) = delete;

  // Starts the accept thread once.
  void start();
  // Closes the node and waits for the accept thread to end.
  void stop();

 private:
  void acceptLoop();
  void log(const std::string& line) const;

  const std::shared_ptr<TamselLinkNode> node_;
  const std::shared_ptr<ProtocolServer> server_;
  std::mutex lock_;  // guards started_ and thread_
  bool started_ = false;
  std::thread thread_;
};

}  // namespace tamsel::link
