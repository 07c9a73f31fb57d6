#pragma once
// The values the route machines speak in: route, binding and controller identifiers, the presentation
// a route should show, its binding to a field, its terminal operation, and the records the route
// lifecycle keeps in its states. Plain values: construction, field access, equality, hashing where said.
// They never cross a process boundary; the input method builds them from the application's messages.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ime-model/dictation_target_identity.h"
#include "platform/base/one_of.h"
#include "platform/os/uuid.h"

namespace tamsel::ime_model {

using platform::Uuid;

// One identifier type per kind of thing: a route identifier cannot stand where a binding or a
// controller identifier is expected, although all three are UUIDs.
template <class Kind>
struct IMEIdentifier {
  Uuid rawValue;
  bool operator==(const IMEIdentifier&) const = default;
};
using IMERouteID = IMEIdentifier<struct IMERouteIDKind>;            // one dictation route, named by the application
using IMEBindingID = IMEIdentifier<struct IMEBindingIDKind>;        // one binding of a route to a field
using IMEControllerID = IMEIdentifier<struct IMEControllerIDKind>;  // one input controller of the input method

// `dictating` while the dictation runs, `finalizing` after it stopped, until its terminal operation.
enum class IMERoutePresentationPhase { dictating, finalizing };

// What a route should show right now. A larger revision is newer; the input method raises it by one for
// every new transcript, phase or submit-pending state. The lifecycle, not the type, orders revisions.
struct IMERouteDesiredPresentation {
  IMERouteID routeID;
  std::uint64_t revision = 0;
  IMERoutePresentationPhase phase = IMERoutePresentationPhase::dictating;
  std::string transcript;      // the whole transcript to show
  bool submitPending = false;  // a Return after the commit is pending, as last told by the application
  bool operator==(const IMERouteDesiredPresentation&) const = default;
};

// The binding of a route to one text field through one controller.
struct IMERouteAttachment {
  IMERouteID routeID;
  IMEBindingID bindingID;
  DictationTargetIdentity target;
  IMEControllerID controllerID;
  bool operator==(const IMERouteAttachment&) const = default;
};

struct IMERouteTerminalIntentCases {
  // Insert the final text; `submit` asks for a route-bound Return after it, false leaves the decision open.
  struct commit {
    static constexpr std::string_view name = "commit";
    std::string finalText;
    bool submit = false;
    bool operator==(const commit&) const = default;
  };
  // Remove what the route shows without inserting anything.
  struct clear {
    static constexpr std::string_view name = "clear";
    bool operator==(const clear&) const = default;
  };
};
struct IMERouteTerminalIntent : IMERouteTerminalIntentCases, platform::OneOf<IMERouteTerminalIntentCases::commit, IMERouteTerminalIntentCases::clear> {
  using OneOf::OneOf;
  // The commit's `submit`; false for a clear.
  bool requestsSubmit() const;
};

// One terminal operation sent by the application; repeated requests carry the same operation identifier.
struct IMERouteTerminalOperation {
  Uuid operationID;
  IMERouteID routeID;
  IMERouteTerminalIntent intent = IMERouteTerminalIntent::clear{};
  bool operator==(const IMERouteTerminalOperation&) const = default;
};

// How a terminal request is answered: still being applied, just applied, or applied before.
enum class IMERouteTerminalReplyStatus { deferred, accepted, duplicate };

// A terminal operation bound to the attachment it is applied through.
struct IMERouteTerminalApplication {
  IMERouteAttachment attachment;
  IMERouteTerminalOperation operation;
  bool operator==(const IMERouteTerminalApplication&) const = default;
};

// A route-bound Return that has been asked for and not yet confirmed.
struct IMERoutePendingReturn {
  IMERouteAttachment attachment;         // where the Return must land
  Uuid operationID;                      // the commit it belongs to
  std::uint64_t decisionRevision = 0;    // the submit decision that asked for it; 0 when the commit itself did
  bool operator==(const IMERoutePendingReturn&) const = default;
};

// The record of a finished route. No operation when it ended by focus loss, an abort, or an abandon
// that superseded no decision.
struct IMERouteCompletion {
  IMERouteID routeID;
  std::optional<Uuid> operationID;
  bool operator==(const IMERouteCompletion&) const = default;
};

// What an abandon of the application supersedes: a terminal operation, and the submit decision of it
// when there was one.
struct IMERouteSupersededDecision {
  Uuid operationID;
  std::optional<std::uint64_t> decisionRevision;
  bool operator==(const IMERouteSupersededDecision&) const = default;
};

}  // namespace tamsel::ime_model

template <class Kind>
struct std::hash<tamsel::ime_model::IMEIdentifier<Kind>> {
  std::size_t operator()(const tamsel::ime_model::IMEIdentifier<Kind>& id) const noexcept {
    return std::hash<tamsel::platform::Uuid>{}(id.rawValue);
  }
};
