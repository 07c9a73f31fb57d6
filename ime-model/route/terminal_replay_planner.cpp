#include "ime-model/route/terminal_replay_planner.h"

#include <algorithm>
#include <unordered_map>

namespace tamsel::ime_model {

using platform::Uuid;

std::vector<IMETerminalReplayAction> IMETerminalReplayPlanner::plan(
    const std::vector<IMETerminalReplayNode>& nodes, const std::unordered_set<Uuid>& completionOperationIDs) {
  std::unordered_map<Uuid, const IMETerminalReplayNode*> byID;
  for (const auto& node : nodes) byID[node.operationID] = &node;
  std::vector<Uuid> sorted;
  sorted.reserve(byID.size());
  for (const auto& [id, node] : byID) sorted.push_back(id);
  // Byte order is the order of the upper-case canonical texts.
  std::ranges::sort(sorted);

  // Depth-first along the supersede links. Each node names at most one other, so the visit of a node is
  // a walk down its chain until a finished, in-progress or unknown identifier; the chain is then emitted
  // deepest first. Walking iteratively keeps long chains off the call stack.
  std::unordered_set<Uuid> finished;
  std::unordered_set<Uuid> inProgress;
  std::vector<Uuid> order;
  order.reserve(sorted.size());
  std::vector<Uuid> chain;
  for (const Uuid& start : sorted) {
    std::optional<Uuid> next = start;
    while (next && !finished.contains(*next) && !inProgress.contains(*next)) {
      auto node = byID.find(*next);
      if (node == byID.end()) break;
      inProgress.insert(*next);
      chain.push_back(*next);
      next = node->second->supersededOperationID;
    }
    for (auto id = chain.rbegin(); id != chain.rend(); ++id) {
      inProgress.erase(*id);
      finished.insert(*id);
      order.push_back(*id);
    }
    chain.clear();
  }

  std::vector<IMETerminalReplayAction> plan;
  plan.reserve(order.size() * 2);
  for (const Uuid& id : order) plan.push_back(IMETerminalReplayAction::base{id});
  for (const Uuid& id : order) {
    if (completionOperationIDs.contains(id)) plan.push_back(IMETerminalReplayAction::completion{id});
  }
  return plan;
}

std::optional<std::uint64_t> IMESupersededDecisionRevision::resolve(
    std::optional<std::uint64_t> lastAttemptedDecisionRevision, bool baseAccepted, bool baseRequestedSubmit) {
  if (lastAttemptedDecisionRevision) return lastAttemptedDecisionRevision;
  if (baseAccepted && baseRequestedSubmit) return 0;
  return std::nullopt;
}

}  // namespace tamsel::ime_model
