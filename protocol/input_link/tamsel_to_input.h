#pragma once
// TamselToInput: what the application sends to the input method (and the keyboard link to its
// companions): what to show for the dictation in progress, the terminal operations that end a
// route, the two steps of a commit's submit decision, and the keyboard companion's messages.
// Carried as the payload of ServerMessage's `input` case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/os/uuid.h"
#include "protocol/input_link/route_reply_records.h"
#include "protocol/keyboard/keyboard_settings.h"
#include "protocol/keyboard/keyboard_status.h"
#include "platform/base/one_of.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

// The cases, each a record with its case name; defined outside the family so that each is a
// complete type where the family's variant needs it.
namespace tamsel_to_input_cases {

// The whole current transcript as marked text; the first `frozen` UTF-16 units are final.
struct SetMarkedText {
  static constexpr std::string_view name = "setMarkedText";
  std::string text;
  std::int64_t frozen = 0;
  std::uint32_t budgetMs = 0;            // time the reveal animation may spend on this update
  std::optional<platform::Uuid> routeID;  // left out on the input-method link
  bool operator==(const SetMarkedText&) const = default;
  static constexpr auto fields() {
    using S = SetMarkedText;
    return std::tuple{field("text", &S::text), field("frozen", &S::frozen), field("budgetMs", &S::budgetMs),
                      field("routeID", &S::routeID)};
  }
};
// Asks for a route's phase; answered by phaseReply with the same reqId.
struct SetPhase {
  static constexpr std::string_view name = "setPhase";
  std::uint64_t reqId = 0;
  platform::Uuid routeID;
  bool allowFreshClaim = false;  // false on repeats and replays: must not displace another route
  std::string phase;             // "dictating" or "finalizing"
  bool operator==(const SetPhase&) const = default;
  static constexpr auto fields() {
    using S = SetPhase;
    return std::tuple{field("reqId", &S::reqId), field("routeID", &S::routeID),
                      field("allowFreshClaim", &S::allowFreshClaim), field("phase", &S::phase)};
  }
};
// Whether the dictation in progress ends with a Return.
struct SetSubmitPending {
  static constexpr std::string_view name = "setSubmitPending";
  bool pending = false;
  bool operator==(const SetSubmitPending&) const = default;
  static constexpr auto fields() { return std::tuple{field("pending", &SetSubmitPending::pending)}; }
};
// The focused field's text around the insertion point.
struct SetInsertionContext {
  static constexpr std::string_view name = "setInsertionContext";
  std::string before;
  std::string after;
  std::optional<std::int64_t> caretUTF16;
  bool operator==(const SetInsertionContext&) const = default;
  static constexpr auto fields() {
    using S = SetInsertionContext;
    return std::tuple{field("before", &S::before), field("after", &S::after), field("caretUTF16", &S::caretUTF16)};
  }
};
// The microphone's input level; a not-a-number level equals nothing, itself included.
struct SetAudioLevel {
  static constexpr std::string_view name = "setAudioLevel";
  float level = 0;
  bool operator==(const SetAudioLevel&) const = default;
  static constexpr auto fields() { return std::tuple{field("level", &SetAudioLevel::level)}; }
};
// Inserts the final text in place of the marked text; answered by terminalReply.
struct CommitText {
  static constexpr std::string_view name = "commitText";
  platform::Uuid operationID;
  platform::Uuid routeID;
  std::string text;
  bool submit = false;             // a Return follows, decided already
  std::uint32_t returnDelayMs = 0;  // wait after the commit before asking for the Return
  bool operator==(const CommitText&) const = default;
  static constexpr auto fields() {
    using S = CommitText;
    return std::tuple{field("operationID", &S::operationID), field("routeID", &S::routeID),
                      field("text", &S::text), field("submit", &S::submit),
                      field("returnDelayMs", &S::returnDelayMs)};
  }
};
// A later submit decision for a committed route; answered by routeCompletionReply.
struct ResolveSubmit {
  static constexpr std::string_view name = "resolveSubmit";
  platform::Uuid operationID;
  platform::Uuid routeID;
  std::uint64_t decisionRevision = 0;
  bool submit = false;
  bool operator==(const ResolveSubmit&) const = default;
  static constexpr auto fields() {
    using S = ResolveSubmit;
    return std::tuple{field("operationID", &S::operationID), field("routeID", &S::routeID),
                      field("decisionRevision", &S::decisionRevision), field("submit", &S::submit)};
  }
};
// The answer to routeReturnRequest.
struct RouteReturnReply {
  static constexpr std::string_view name = "routeReturnReply";
  platform::Uuid operationID;
  std::uint64_t decisionRevision = 0;
  TamselIMERouteReturnReplyStatus status = TamselIMERouteReturnReplyStatus::rejected;
  bool operator==(const RouteReturnReply&) const = default;
  static constexpr auto fields() {
    using S = RouteReturnReply;
    return std::tuple{field("operationID", &S::operationID), field("decisionRevision", &S::decisionRevision),
                      field("status", &S::status)};
  }
};
// Ends the route without new text; answered by terminalReply.
struct StopDictating {
  static constexpr std::string_view name = "stopDictating";
  platform::Uuid operationID;
  platform::Uuid routeID;
  bool operator==(const StopDictating&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("operationID", &StopDictating::operationID), field("routeID", &StopDictating::routeID)};
  }
};
// Gives the route up; answered by terminalReply.
struct AbandonRoute {
  static constexpr std::string_view name = "abandonRoute";
  platform::Uuid operationID;
  platform::Uuid routeID;
  std::optional<TamselIMESupersededDecision> supersededDecision;
  bool operator==(const AbandonRoute&) const = default;
  static constexpr auto fields() {
    using S = AbandonRoute;
    return std::tuple{field("operationID", &S::operationID), field("routeID", &S::routeID),
                      field("supersededDecision", &S::supersededDecision)};
  }
};
struct KeyboardStatusMessage {
  static constexpr std::string_view name = "keyboardStatus";
  KeyboardStatus status;
  bool operator==(const KeyboardStatusMessage&) const = default;
  static constexpr auto fields() { return std::tuple{field("_0", &KeyboardStatusMessage::status)}; }
};
struct KeyboardCommandReply {
  static constexpr std::string_view name = "keyboardCommandReply";
  std::uint64_t reqId = 0;
  bool handled = false;
  bool operator==(const KeyboardCommandReply&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("reqId", &KeyboardCommandReply::reqId), field("handled", &KeyboardCommandReply::handled)};
  }
};
struct KeyboardSettingsMessage {
  static constexpr std::string_view name = "keyboardSettings";
  KeyboardSettings settings;
  bool operator==(const KeyboardSettingsMessage&) const = default;
  static constexpr auto fields() { return std::tuple{field("_0", &KeyboardSettingsMessage::settings)}; }
};

}  // namespace tamsel_to_input_cases

struct TamselToInput {
  using SetMarkedText = tamsel_to_input_cases::SetMarkedText;
  using SetPhase = tamsel_to_input_cases::SetPhase;
  using SetSubmitPending = tamsel_to_input_cases::SetSubmitPending;
  using SetInsertionContext = tamsel_to_input_cases::SetInsertionContext;
  using SetAudioLevel = tamsel_to_input_cases::SetAudioLevel;
  using CommitText = tamsel_to_input_cases::CommitText;
  using ResolveSubmit = tamsel_to_input_cases::ResolveSubmit;
  using RouteReturnReply = tamsel_to_input_cases::RouteReturnReply;
  using StopDictating = tamsel_to_input_cases::StopDictating;
  using AbandonRoute = tamsel_to_input_cases::AbandonRoute;
  using KeyboardStatusMessage = tamsel_to_input_cases::KeyboardStatusMessage;
  using KeyboardCommandReply = tamsel_to_input_cases::KeyboardCommandReply;
  using KeyboardSettingsMessage = tamsel_to_input_cases::KeyboardSettingsMessage;

  using Cases = platform::OneOf<SetMarkedText, SetPhase, SetSubmitPending, SetInsertionContext, SetAudioLevel, CommitText,
                             ResolveSubmit, RouteReturnReply, StopDictating, AbandonRoute, KeyboardStatusMessage,
                             KeyboardCommandReply, KeyboardSettingsMessage>;
  Cases value;

  std::string_view name() const { return value.caseName(); }
  // "setAudioLevel" and "keyboardStatus": a newer one takes a queued one's place.
  std::optional<std::string_view> coalesceKey() const;
  // The message in its JSON form, for log lines.
  std::string description() const;
  bool operator==(const TamselToInput&) const = default;
};

}  // namespace tamsel::protocol
