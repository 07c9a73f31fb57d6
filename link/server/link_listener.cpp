#include "link/server/link_listener.h"

#include <pthread.h>

namespace tamsel::link {

TamselLinkListener::TamselLinkListener(std::shared_ptr<TamselLinkNode> node, std::shared_ptr<ProtocolServer> server)
    : node_(std::move(node)), server_(std::move(server)) {}

TamselLinkListener::~TamselLinkListener() { stop(); }

void TamselLinkListener::start() {
  std::lock_guard guard(lock_);
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tamsel-link acc");  // the kernel keeps 15 characters
    acceptLoop();
  });
}

void TamselLinkListener::stop() {
  node_->close();
  std::thread ending;
  {
    std::lock_guard guard(lock_);
    ending = std::move(thread_);
  }
  if (ending.joinable() && ending.get_id() != std::this_thread::get_id()) ending.join();
  if (ending.joinable()) ending.detach();
}

void TamselLinkListener::acceptLoop() {
  log("LINK listening id=" + node_->id().shortText());
  // The exported accept on the node's handle: it returns no link once the node has closed.
  while (tamsel_link_link* link = tamsel_link_node_accept(node_->handle())) {
    auto stream = std::make_shared<TamselLinkStream>(link);
    const EndpointID remote = stream->remoteID();
    server_->serve(std::move(stream), PeerIdentity::device(remote));
  }
  log("LINK accept loop ended");
}

void TamselLinkListener::log(const std::string& line) const {
  if (server_->config().log) server_->config().log(line);
}

}  // namespace tamsel::link
