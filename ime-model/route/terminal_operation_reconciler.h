#pragma once
// Follows one terminal operation of the application (commit, clear, abandon) across the connection
// generations of the input-method link: when to send it and on which generation, forgetting a send
// that a closed connection swallowed, ignoring what arrives from an older generation or about another
// operation, and turning the input method's reply into one final resolution. The application keeps
// one per pending terminal operation; handle() returns at most one action.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/one_of.h"
#include "platform/os/uuid.h"

namespace tamsel::ime_model {

class IMETerminalOperationReconciler {
 public:
  using Uuid = platform::Uuid;

  enum class Resolution { accepted, rejected };
  // The input method's terminal reply.
  enum class Reply { deferred, accepted, duplicate, rejected };

  struct StateCases {
    struct awaitingConnection {  // waits for a connection to send on
      static constexpr std::string_view name = "awaitingConnection";
      Uuid operationID;
      bool operator==(const awaitingConnection&) const = default;
    };
    struct sending {  // a send on that generation was asked for; its result has not come back
      static constexpr std::string_view name = "sending";
      Uuid operationID;
      std::uint64_t generation = 0;
      bool operator==(const sending&) const = default;
    };
    struct awaitingReply {  // the message went out on that generation; no reply yet
      static constexpr std::string_view name = "awaitingReply";
      Uuid operationID;
      std::uint64_t generation = 0;
      bool operator==(const awaitingReply&) const = default;
    };
    struct deferred {  // the input method answered `deferred` on that generation
      static constexpr std::string_view name = "deferred";
      Uuid operationID;
      std::uint64_t generation = 0;
      bool operator==(const deferred&) const = default;
    };
    struct resolved {  // the final outcome is known
      static constexpr std::string_view name = "resolved";
      Uuid operationID;
      Resolution resolution = Resolution::accepted;
      bool operator==(const resolved&) const = default;
    };
    struct idle {  // no operation
      static constexpr std::string_view name = "idle";
      bool operator==(const idle&) const = default;
    };
  };
  struct State : StateCases,
                 platform::OneOf<StateCases::awaitingConnection, StateCases::sending, StateCases::awaitingReply,
                       StateCases::deferred, StateCases::resolved, StateCases::idle> {
    using OneOf::OneOf;
    // The operation of every case but `idle`, `resolved` included.
    std::optional<Uuid> operationID() const;
    // Whether the operation still waits for its outcome.
    bool isUnresolved() const { return !is<resolved>() && !is<idle>(); }
  };

  struct EventCases {
    struct begin {
      static constexpr std::string_view name = "begin";
      Uuid operationID;
      bool operator==(const begin&) const = default;
    };
    struct channelAvailable {
      static constexpr std::string_view name = "channelAvailable";
      std::uint64_t generation = 0;
      bool operator==(const channelAvailable&) const = default;
    };
    struct sendSucceeded {
      static constexpr std::string_view name = "sendSucceeded";
      Uuid operationID;
      std::uint64_t generation = 0;
      bool operator==(const sendSucceeded&) const = default;
    };
    struct sendFailed {
      static constexpr std::string_view name = "sendFailed";
      Uuid operationID;
      std::uint64_t generation = 0;
      bool operator==(const sendFailed&) const = default;
    };
    struct channelClosed {
      static constexpr std::string_view name = "channelClosed";
      std::uint64_t generation = 0;
      bool operator==(const channelClosed&) const = default;
    };
    struct reply {
      static constexpr std::string_view name = "reply";
      Uuid operationID;
      std::uint64_t generation = 0;
      Reply status = Reply::deferred;
      bool operator==(const reply&) const = default;
    };
  };
  struct Event : EventCases,
                 platform::OneOf<EventCases::begin, EventCases::channelAvailable, EventCases::sendSucceeded,
                       EventCases::sendFailed, EventCases::channelClosed, EventCases::reply> {
    using OneOf::OneOf;
  };

  struct ActionCases {
    struct send {  // transmit the operation on that generation; report sendSucceeded or sendFailed
      static constexpr std::string_view name = "send";
      Uuid operationID;
      std::uint64_t generation = 0;
      bool operator==(const send&) const = default;
    };
    struct resolve {  // finish the operation with this outcome
      static constexpr std::string_view name = "resolve";
      Uuid operationID;
      Resolution resolution = Resolution::accepted;
      bool operator==(const resolve&) const = default;
    };
    struct conflict {  // a second operation was begun while one is unresolved
      static constexpr std::string_view name = "conflict";
      Uuid existingOperationID;
      Uuid incomingOperationID;
      bool operator==(const conflict&) const = default;
    };
  };
  struct Action : ActionCases, platform::OneOf<ActionCases::send, ActionCases::resolve, ActionCases::conflict> {
    using OneOf::OneOf;
  };

  IMETerminalOperationReconciler() = default;

  const State& state() const { return state_; }
  std::vector<Action> handle(const Event& event);

  bool operator==(const IMETerminalOperationReconciler&) const = default;

 private:
  State state_ = State::idle{};
};

}  // namespace tamsel::ime_model
