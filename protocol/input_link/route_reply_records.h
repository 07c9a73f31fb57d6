#pragma once
// The statuses and small records that both directions of the input-method link share: answers to
// terminal operations, route-completion decisions and Return requests, the decision an abandon
// supersedes, and the selection a phase reply reports.
#include <cstdint>
#include <optional>

#include "platform/os/uuid.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

// The kind of a pending terminal operation inside the application; travels on no message.
enum class TamselIMETerminalOperation { commitText, clearMarkedText, abandonRoute };
template <>
struct EnumText<TamselIMETerminalOperation> {
  static constexpr std::string_view typeName = "TamselIMETerminalOperation";
  static constexpr std::array<std::string_view, 3> names{"commitText", "clearMarkedText", "abandonRoute"};
};

// The input method's answer to one terminal operation.
enum class TamselIMETerminalReplyStatus { accepted, deferred, duplicate, rejected };
template <>
struct EnumText<TamselIMETerminalReplyStatus> {
  static constexpr std::string_view typeName = "TamselIMETerminalReplyStatus";
  static constexpr std::array<std::string_view, 4> names{"accepted", "deferred", "duplicate", "rejected"};
};

// The input method's answer about one route-completion decision (operation, revision).
enum class TamselIMERouteCompletionReplyStatus { deferred, accepted, duplicate, rejected };
template <>
struct EnumText<TamselIMERouteCompletionReplyStatus> {
  static constexpr std::string_view typeName = "TamselIMERouteCompletionReplyStatus";
  static constexpr std::array<std::string_view, 4> names{"deferred", "accepted", "duplicate", "rejected"};
};

// The application's answer to a request to post the route-bound Return.
enum class TamselIMERouteReturnReplyStatus { accepted, duplicate, rejected };
template <>
struct EnumText<TamselIMERouteReturnReplyStatus> {
  static constexpr std::string_view typeName = "TamselIMERouteReturnReplyStatus";
  static constexpr std::array<std::string_view, 3> names{"accepted", "duplicate", "rejected"};
};

// The open commit whose submit decision an abandon supersedes; receivers read no revision as 0.
struct TamselIMESupersededDecision {
  platform::Uuid operationID;
  std::optional<std::uint64_t> decisionRevision;

  bool operator==(const TamselIMESupersededDecision&) const = default;
  static constexpr auto fields() {
    using S = TamselIMESupersededDecision;
    return std::tuple{field("operationID", &S::operationID), field("decisionRevision", &S::decisionRevision)};
  }
};

// The selection of the field a route is bound to, in UTF-16 code units.
struct TamselIMEClientSelection {
  std::optional<std::int64_t> location;  // the caret when the length is 0; absent without a selection
  std::optional<std::int64_t> length;
  std::int64_t textLength = 0;

  bool operator==(const TamselIMEClientSelection&) const = default;
  static constexpr auto fields() {
    using S = TamselIMEClientSelection;
    return std::tuple{field("location", &S::location), field("length", &S::length),
                      field("textLength", &S::textLength)};
  }
};

}  // namespace tamsel::protocol
