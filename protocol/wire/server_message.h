#pragma once
// ServerMessage: what a server sends to its client. The same externally tagged form as
// ClientMessage; each case is a nested struct with `name` and its payload fields(). Adding a case
// is adding its struct to Cases in declaration order.
#include <string_view>
#include <variant>

#include "protocol/wire/fields.h"
#include "protocol/wire/handshake.h"
#include "protocol/wire/protocol_error.h"

namespace tamsel::protocol {

struct ServerMessage {
  // The handshake was accepted.
  struct Welcome {
    static constexpr std::string_view name = "welcome";
    protocol::Welcome welcome;
    bool operator==(const Welcome&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Welcome::welcome)}; }
  };
  // The handshake was refused.
  struct Refused {
    static constexpr std::string_view name = "refused";
    Refusal refusal;
    bool operator==(const Refused&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Refused::refusal)}; }
  };
  // A request, stream or job failed; the error names whichever it concerns.
  struct Error {
    static constexpr std::string_view name = "error";
    ProtocolError error;
    bool operator==(const Error&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Error::error)}; }
  };

  using Cases = std::variant<Welcome, Refused, Error>;
  Cases value;

  std::string_view name() const { return caseName(*this); }
  bool operator==(const ServerMessage&) const = default;
};

}  // namespace tamsel::protocol
