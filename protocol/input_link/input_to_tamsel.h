#pragma once
// InputToTamsel: what the input method (or a keyboard companion) tells the application: what
// happens in the client fields, and its answers to the application's requests. Carried as the
// payload of ClientMessage's `input` case.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/os/uuid.h"
#include "protocol/input_link/route_reply_records.h"
#include "protocol/keyboard/keyboard_command.h"
#include "protocol/keyboard/keyboard_settings.h"
#include "platform/base/one_of.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

// The cases, each a record with its case name; defined outside the family so that each is a
// complete type where the family's variant needs it.
namespace input_to_tamsel_cases {

// An input controller is attached to a client field (the route is bound or restored there).
struct Attach {
  static constexpr std::string_view name = "attach";
  bool operator==(const Attach&) const = default;
};
// An input controller became active while no route is live.
struct ClientActivated {
  static constexpr std::string_view name = "clientActivated";
  bool operator==(const ClientActivated&) const = default;
};
// An input controller became inactive without taking a live route's field with it.
struct ActivationRevoked {
  static constexpr std::string_view name = "activationRevoked";
  bool operator==(const ActivationRevoked&) const = default;
};
// The dictation's field is gone.
struct ContextLost {
  static constexpr std::string_view name = "contextLost";
  bool hadMarkedText = false;
  std::optional<std::int64_t> realizedUTF16;  // what had reached the field a waiting route left
  bool operator==(const ContextLost&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("hadMarkedText", &ContextLost::hadMarkedText),
                      field("realizedUTF16", &ContextLost::realizedUTF16)};
  }
};
// The user pressed a key in the field while a route was live.
struct KeyEvent {
  static constexpr std::string_view name = "keyEvent";
  std::string eventType;  // "typed"; the application also knows "submit" and "cancel"
  std::uint32_t keyCode = 0;
  std::string characters;
  bool operator==(const KeyEvent&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("eventType", &KeyEvent::eventType), field("keyCode", &KeyEvent::keyCode),
                      field("characters", &KeyEvent::characters)};
  }
};
// Where the dictated text is on screen (global coordinates, points, y upwards).
struct CompositionRect {
  static constexpr std::string_view name = "compositionRect";
  double x = 0, y = 0, width = 0, height = 0;
  std::string bundleID;  // the client application, "-" when unknown
  bool operator==(const CompositionRect&) const = default;
  static constexpr auto fields() {
    using S = CompositionRect;
    return std::tuple{field("x", &S::x), field("y", &S::y), field("width", &S::width),
                      field("height", &S::height), field("bundleID", &S::bundleID)};
  }
};
// The answer to setPhase: the bound client application, empty when not applied.
struct PhaseReply {
  static constexpr std::string_view name = "phaseReply";
  std::uint64_t reqId = 0;
  std::string bound;
  std::optional<TamselIMEClientSelection> selection;
  bool operator==(const PhaseReply&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("reqId", &PhaseReply::reqId), field("bound", &PhaseReply::bound),
                      field("selection", &PhaseReply::selection)};
  }
};
// The answer to commitText, stopDictating or abandonRoute (twice for a deferred one).
struct TerminalReply {
  static constexpr std::string_view name = "terminalReply";
  platform::Uuid operationID;
  TamselIMETerminalReplyStatus status = TamselIMETerminalReplyStatus::rejected;
  bool operator==(const TerminalReply&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("operationID", &TerminalReply::operationID), field("status", &TerminalReply::status)};
  }
};
// The state of one commit's submit decision at one revision.
struct RouteCompletionReply {
  static constexpr std::string_view name = "routeCompletionReply";
  platform::Uuid operationID;
  std::uint64_t decisionRevision = 0;
  TamselIMERouteCompletionReplyStatus status = TamselIMERouteCompletionReplyStatus::rejected;
  bool operator==(const RouteCompletionReply&) const = default;
  static constexpr auto fields() {
    using S = RouteCompletionReply;
    return std::tuple{field("operationID", &S::operationID), field("decisionRevision", &S::decisionRevision),
                      field("status", &S::status)};
  }
};
// Asks the application to post the Return of a committed, submitting route.
struct RouteReturnRequest {
  static constexpr std::string_view name = "routeReturnRequest";
  platform::Uuid operationID;
  std::uint64_t decisionRevision = 0;
  bool operator==(const RouteReturnRequest&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("operationID", &RouteReturnRequest::operationID),
                      field("decisionRevision", &RouteReturnRequest::decisionRevision)};
  }
};
// The input-method process is about to end.
struct GoingAway {
  static constexpr std::string_view name = "goingAway";
  std::string reason;  // "SIGTERM", "SIGINT", "SIGHUP", "signal <n>" or "quit"
  std::uint32_t graceMs = 0;
  bool operator==(const GoingAway&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("reason", &GoingAway::reason), field("graceMs", &GoingAway::graceMs)};
  }
};
struct KeyboardCommandMessage {
  static constexpr std::string_view name = "keyboardCommand";
  std::uint64_t reqId = 0;
  KeyboardCommand command = KeyboardCommand::start;
  bool operator==(const KeyboardCommandMessage&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("reqId", &KeyboardCommandMessage::reqId),
                      field("command", &KeyboardCommandMessage::command)};
  }
};
struct KeyboardSettingsMessage {
  static constexpr std::string_view name = "keyboardSettings";
  KeyboardSettings settings;
  bool operator==(const KeyboardSettingsMessage&) const = default;
  static constexpr auto fields() { return std::tuple{field("_0", &KeyboardSettingsMessage::settings)}; }
};

}  // namespace input_to_tamsel_cases

struct InputToTamsel {
  using Attach = input_to_tamsel_cases::Attach;
  using ClientActivated = input_to_tamsel_cases::ClientActivated;
  using ActivationRevoked = input_to_tamsel_cases::ActivationRevoked;
  using ContextLost = input_to_tamsel_cases::ContextLost;
  using KeyEvent = input_to_tamsel_cases::KeyEvent;
  using CompositionRect = input_to_tamsel_cases::CompositionRect;
  using PhaseReply = input_to_tamsel_cases::PhaseReply;
  using TerminalReply = input_to_tamsel_cases::TerminalReply;
  using RouteCompletionReply = input_to_tamsel_cases::RouteCompletionReply;
  using RouteReturnRequest = input_to_tamsel_cases::RouteReturnRequest;
  using GoingAway = input_to_tamsel_cases::GoingAway;
  using KeyboardCommandMessage = input_to_tamsel_cases::KeyboardCommandMessage;
  using KeyboardSettingsMessage = input_to_tamsel_cases::KeyboardSettingsMessage;

  using Cases = platform::OneOf<Attach, ClientActivated, ActivationRevoked, ContextLost, KeyEvent, CompositionRect,
                             PhaseReply, TerminalReply, RouteCompletionReply, RouteReturnRequest, GoingAway,
                             KeyboardCommandMessage, KeyboardSettingsMessage>;
  Cases value;

  std::string_view name() const { return value.caseName(); }
  // "compositionRect": a newer rectangle takes a queued one's place.
  std::optional<std::string_view> coalesceKey() const;
  // The message in its JSON form, for log lines.
  std::string description() const;
  bool operator==(const InputToTamsel&) const = default;
};

}  // namespace tamsel::protocol
