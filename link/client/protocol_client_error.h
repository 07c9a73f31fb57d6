#pragma once
// How a protocol client call or the client itself fails, with the texts users see.
#include <string>
#include <variant>
#include "protocol/wire/handshake.h"
#include "protocol/wire/protocol_error.h"

namespace tamsel::link {

struct ProtocolClientError {
  struct Refused {
    protocol::Refusal refusal;
    bool operator==(const Refused&) const = default;
  };
  struct Remote {
    protocol::ProtocolError error;
    bool operator==(const Remote&) const = default;
  };
  struct Disconnected {
    std::string reason;
    bool operator==(const Disconnected&) const = default;
  };
  struct Unexpected {
    std::string text;
    bool operator==(const Unexpected&) const = default;
  };
  struct NoAnswer {
    bool operator==(const NoAnswer&) const = default;
  };
  std::variant<Refused, Remote, Disconnected, Unexpected, NoAnswer> value;

  static ProtocolClientError refused(protocol::Refusal refusal) { return {Refused{std::move(refusal)}}; }
  static ProtocolClientError remote(protocol::ProtocolError error) { return {Remote{std::move(error)}}; }
  static ProtocolClientError disconnected(std::string reason) { return {Disconnected{std::move(reason)}}; }
  static ProtocolClientError unexpected(std::string text) { return {Unexpected{std::move(text)}}; }
  static ProtocolClientError noAnswer() { return {NoAnswer{}}; }

  std::string description() const {
    if (const auto* e = std::get_if<Refused>(&value)) return e->refusal.message;
    if (const auto* e = std::get_if<Remote>(&value)) return e->error.message;
    if (const auto* e = std::get_if<Disconnected>(&value)) return "Tamsel closed the connection (" + e->reason + ")";
    if (const auto* e = std::get_if<Unexpected>(&value)) return "Unexpected answer from Tamsel: " + e->text;
    return "Tamsel did not answer";
  }
  bool operator==(const ProtocolClientError&) const = default;
};

}  // namespace tamsel::link
