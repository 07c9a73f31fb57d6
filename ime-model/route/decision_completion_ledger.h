#pragma once
// The input method's memory of how it answered each submit decision (operation, decision revision), so
// that a decision arriving again is answered from memory instead of being applied twice, and every
// decision for an abandoned operation is rejected. Resolved answers are kept up to a bound, the oldest
// forgotten first, except those of operations the owner declares protected; deferred answers are never
// forgotten by the bound.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/os/uuid.h"

namespace tamsel::ime_model {

// `deferred` is the only unresolved status.
enum class IMEDecisionCompletionStatus { deferred, accepted, duplicate, rejected };
inline bool isDeferred(IMEDecisionCompletionStatus status) { return status == IMEDecisionCompletionStatus::deferred; }

struct IMEDecisionCompletionKey {
  platform::Uuid operationID;
  std::uint64_t decisionRevision = 0;
  bool operator==(const IMEDecisionCompletionKey&) const = default;
};

}  // namespace tamsel::ime_model

template <>
struct std::hash<tamsel::ime_model::IMEDecisionCompletionKey> {
  std::size_t operator()(const tamsel::ime_model::IMEDecisionCompletionKey& key) const noexcept {
    return std::hash<tamsel::platform::Uuid>{}(key.operationID) ^ std::hash<std::uint64_t>{}(key.decisionRevision);
  }
};

namespace tamsel::ime_model {

class IMEDecisionCompletionLedger {
 public:
  using Status = IMEDecisionCompletionStatus;
  using OperationSet = std::unordered_set<platform::Uuid>;
  struct Completion {
    std::uint64_t decisionRevision = 0;
    Status status = Status::deferred;
    bool operator==(const Completion&) const = default;
  };

  explicit IMEDecisionCompletionLedger(std::int64_t maximumRememberedResolved)
      : maximumRememberedResolved(maximumRememberedResolved) {}

  // How many resolved keys are kept, unless protected keys force more.
  std::int64_t maximumRememberedResolved;

  // Entries, deferred and resolved together.
  std::size_t count() const { return entries_.size(); }
  std::size_t abandonedOperationCount() const { return abandonedOperations_.size(); }

  // The remembered answer; `rejected` for any revision of an abandoned operation.
  std::optional<Status> status(const platform::Uuid& operationID, std::uint64_t decisionRevision) const;
  // The operation's answers by ascending revision; for an abandoned one, only its abandonment.
  std::vector<Completion> completions(const platform::Uuid& operationID) const;
  // Whether some decision of the operation is still deferred (never for an abandoned one).
  bool hasUnresolved(const platform::Uuid& operationID) const;

  // Records the answer to a decision and returns the status to report: `duplicate` for a decision
  // already resolved positively, `rejected` for one already rejected or of an abandoned operation.
  // A record supersedes the still-deferred lower revisions of the same operation.
  Status record(const platform::Uuid& operationID, std::uint64_t decisionRevision, Status status,
                const OperationSet& protectedOperations);
  // Forgets the oldest resolved keys of unprotected operations while more than the bound are kept.
  void prune(const OperationSet& protectedOperations);
  // Abandons the operation: every later decision for it is rejected. Always `rejected`.
  Status abandon(const platform::Uuid& operationID, std::uint64_t decisionRevision,
                 const OperationSet& protectedOperations);
  // Forgets everything of the operation, its abandonment included.
  void removeOperation(const platform::Uuid& operationID);

  bool operator==(const IMEDecisionCompletionLedger&) const = default;

 private:
  void forgetEntries(const platform::Uuid& operationID);

  std::unordered_map<IMEDecisionCompletionKey, Status> entries_;
  std::vector<IMEDecisionCompletionKey> resolvedOrder_;  // resolved keys, oldest first
  std::unordered_map<platform::Uuid, std::uint64_t> abandonedOperations_;  // with the revision given then
};

}  // namespace tamsel::ime_model
