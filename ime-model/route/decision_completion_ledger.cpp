#include "ime-model/route/decision_completion_ledger.h"

#include <algorithm>

namespace tamsel::ime_model {

using platform::Uuid;
using Status = IMEDecisionCompletionStatus;

std::optional<Status> IMEDecisionCompletionLedger::status(const Uuid& operationID, std::uint64_t decisionRevision) const {
  if (abandonedOperations_.contains(operationID)) return Status::rejected;
  auto entry = entries_.find({operationID, decisionRevision});
  if (entry == entries_.end()) return std::nullopt;
  return entry->second;
}

std::vector<IMEDecisionCompletionLedger::Completion> IMEDecisionCompletionLedger::completions(
    const Uuid& operationID) const {
  if (auto abandoned = abandonedOperations_.find(operationID); abandoned != abandonedOperations_.end())
    return {{abandoned->second, Status::rejected}};
  std::vector<Completion> result;
  for (const auto& [key, status] : entries_) {
    if (key.operationID == operationID) result.push_back({key.decisionRevision, status});
  }
  std::ranges::stable_sort(result, {}, &Completion::decisionRevision);
  return result;
}

bool IMEDecisionCompletionLedger::hasUnresolved(const Uuid& operationID) const {
  if (abandonedOperations_.contains(operationID)) return false;
  return std::ranges::any_of(entries_, [&](const auto& entry) {
    return entry.first.operationID == operationID && isDeferred(entry.second);
  });
}

Status IMEDecisionCompletionLedger::record(const Uuid& operationID, std::uint64_t decisionRevision, Status status,
                                           const OperationSet& protectedOperations) {
  if (abandonedOperations_.contains(operationID)) return Status::rejected;
  // A decision of a higher revision supersedes the still-deferred lower ones, also when it is refused below.
  // Deferred keys are never in resolvedOrder_, so only the entries hold them.
  std::erase_if(entries_, [&](const auto& entry) {
    return entry.first.operationID == operationID && isDeferred(entry.second) &&
           entry.first.decisionRevision < decisionRevision;
  });
  IMEDecisionCompletionKey key{operationID, decisionRevision};
  if (auto entry = entries_.find(key); entry != entries_.end()) {
    if (entry->second == Status::accepted || entry->second == Status::duplicate) return Status::duplicate;
    if (entry->second == Status::rejected) return Status::rejected;
  }
  entries_[key] = status;
  if (!isDeferred(status)) {
    resolvedOrder_.push_back(key);
    prune(protectedOperations);
  }
  return status;
}

void IMEDecisionCompletionLedger::prune(const OperationSet& protectedOperations) {
  // Removing the first unprotected key and rescanning from the front, again and again, removes the
  // oldest unprotected keys in order: one pass does the same.
  auto excess = static_cast<std::int64_t>(resolvedOrder_.size()) - maximumRememberedResolved;
  if (excess <= 0) return;
  std::vector<IMEDecisionCompletionKey> kept;
  kept.reserve(resolvedOrder_.size());
  for (const IMEDecisionCompletionKey& key : resolvedOrder_) {
    if (excess > 0 && !protectedOperations.contains(key.operationID)) {
      entries_.erase(key);
      --excess;
    } else {
      kept.push_back(key);
    }
  }
  resolvedOrder_ = std::move(kept);
}

Status IMEDecisionCompletionLedger::abandon(const Uuid& operationID, std::uint64_t decisionRevision,
                                            const OperationSet& protectedOperations) {
  forgetEntries(operationID);
  abandonedOperations_[operationID] = decisionRevision;
  IMEDecisionCompletionKey key{operationID, decisionRevision};
  entries_[key] = Status::rejected;
  resolvedOrder_.push_back(key);
  prune(protectedOperations);
  return Status::rejected;
}

void IMEDecisionCompletionLedger::removeOperation(const Uuid& operationID) {
  forgetEntries(operationID);
  abandonedOperations_.erase(operationID);
}

void IMEDecisionCompletionLedger::forgetEntries(const Uuid& operationID) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.operationID == operationID; });
  std::erase_if(resolvedOrder_, [&](const IMEDecisionCompletionKey& key) { return key.operationID == operationID; });
}

}  // namespace tamsel::ime_model
