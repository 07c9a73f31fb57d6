#pragma once
// ClientMessage: what a client sends to a server, on the peer link, the local service sockets and
// the input-method socket. Externally tagged: {"<case>":{<payload>}}, unlabelled payload values
// under "_0", "_1", labelled ones under their labels.
//
// Each case is a nested struct: `name` (its JSON key), `requiredLevel` (the access level it
// needs, none for hello), its payload fields() and, when an error reply about it names a
// request, stream or job, subject(). Adding a case is adding its struct to Cases in declaration
// order; coding, name(), requiredLevel(), isPermitted() and subject() follow from the struct.
#include <optional>
#include <string_view>
#include <variant>

#include "protocol/wire/fields.h"
#include "protocol/wire/handshake.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::protocol {

// The identifiers that an error reply to a client message carries.
struct Subject {
  std::optional<RequestID> request;
  std::optional<StreamID> stream;
  std::optional<JobID> job;
  bool operator==(const Subject&) const = default;
};

struct ClientMessage {
  // Opens the conversation; must be the first message.
  struct Hello {
    static constexpr std::string_view name = "hello";
    static constexpr std::optional<AccessLevel> requiredLevel = std::nullopt;
    protocol::Hello hello;
    bool operator==(const Hello&) const = default;
    static constexpr auto fields() { return std::tuple{field("_0", &Hello::hello)}; }
  };

  using Cases = std::variant<Hello>;
  Cases value;

  // The case name, as in log lines and error texts.
  std::string_view name() const { return caseName(*this); }
  std::optional<AccessLevel> requiredLevel() const;
  // True when the message needs no level or exactly `level`.
  bool isPermitted(AccessLevel level) const;
  Subject subject() const;

  bool operator==(const ClientMessage&) const = default;
};

inline std::optional<AccessLevel> ClientMessage::requiredLevel() const {
  return std::visit([](const auto& message) { return std::decay_t<decltype(message)>::requiredLevel; }, value);
}

inline bool ClientMessage::isPermitted(AccessLevel level) const {
  const auto needed = requiredLevel();
  return !needed || *needed == level;
}

inline Subject ClientMessage::subject() const {
  return std::visit(
      [](const auto& message) {
        if constexpr (requires { message.subject(); }) {
          return message.subject();
        } else {
          return Subject{};
        }
      },
      value);
}

}  // namespace tamsel::protocol
