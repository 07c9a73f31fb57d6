#pragma once
// RemoteDictationError: how the TCP stream and the remote dictation client fail, with the texts
// users see.
#include <string>

#include "link/client/protocol_client_error.h"

namespace tamsel::link {

struct RemoteDictationError {
  enum class Kind { dns, connect, remote, invalidEndpoint, disconnected, noAnswer };
  Kind kind = Kind::disconnected;
  std::string payload;  // the host, "<host>:<port>" or the remote message

  static RemoteDictationError dns(std::string host) { return {Kind::dns, std::move(host)}; }
  static RemoteDictationError connect(std::string hostPort) { return {Kind::connect, std::move(hostPort)}; }
  static RemoteDictationError remote(std::string message) { return {Kind::remote, std::move(message)}; }
  static RemoteDictationError invalidEndpoint() { return {Kind::invalidEndpoint, {}}; }
  static RemoteDictationError disconnected() { return {Kind::disconnected, {}}; }
  static RemoteDictationError noAnswer() { return {Kind::noAnswer, {}}; }
  // A protocol client's failure: refusals, errors and unexpected answers by their text.
  static RemoteDictationError of(const ProtocolClientError& error);

  std::string description() const;
  bool operator==(const RemoteDictationError&) const = default;
};

}  // namespace tamsel::link
