#pragma once
// The order in which the application replays its pending terminal operations on a new connection to
// the input method: every operation after the operation it supersedes, unrelated ones by identifier,
// and all route-completion steps after all operations. Pure functions.
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/base/one_of.h"
#include "platform/os/uuid.h"

namespace tamsel::ime_model {

// One pending terminal operation, with the operation its superseded decision names.
struct IMETerminalReplayNode {
  platform::Uuid operationID;
  std::optional<platform::Uuid> supersededOperationID;
  bool operator==(const IMETerminalReplayNode&) const = default;
};

struct IMETerminalReplayActionCases {
  struct base {  // replay the operation itself
    static constexpr std::string_view name = "base";
    platform::Uuid operationID;
    bool operator==(const base&) const = default;
  };
  struct completion {  // replay the operation's route completion
    static constexpr std::string_view name = "completion";
    platform::Uuid operationID;
    bool operator==(const completion&) const = default;
  };
};
struct IMETerminalReplayAction
    : IMETerminalReplayActionCases,
      platform::OneOf<IMETerminalReplayActionCases::base, IMETerminalReplayActionCases::completion> {
  using OneOf::OneOf;
};

struct IMETerminalReplayPlanner {
  IMETerminalReplayPlanner() = delete;

  // Every node once as `base`, after the node it supersedes (chains oldest first, placed where the walk in
  // ascending identifier order first meets them; a cycle is cut where the walk closes it), then
  // `completion` for each planned operation in `completionOperationIDs`, in the same order. Superseded
  // operations that are not nodes are ignored. The nodes' identifiers are distinct; should two share one,
  // the later node stands for it.
  static std::vector<IMETerminalReplayAction> plan(const std::vector<IMETerminalReplayNode>& nodes,
                                                   const std::unordered_set<platform::Uuid>& completionOperationIDs);
};

struct IMESupersededDecisionRevision {
  IMESupersededDecisionRevision() = delete;

  // The decision revision to name for a superseded decision: the last one attempted; else 0 when the
  // base operation was accepted and itself asked for a submit; else none.
  static std::optional<std::uint64_t> resolve(std::optional<std::uint64_t> lastAttemptedDecisionRevision,
                                              bool baseAccepted, bool baseRequestedSubmit);
};

}  // namespace tamsel::ime_model
