#include "ime-model/route/decision_completion_ledger.h"

#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

using platform::Uuid;
using Ledger = IMEDecisionCompletionLedger;
using Status = IMEDecisionCompletionStatus;
using Completions = std::vector<Ledger::Completion>;

using testing::A;
using testing::B;
const Uuid kThird = testUuid(3);
const Ledger::OperationSet kNone{};

TEST(DecisionCompletionLedger, OnlyDeferredIsUnresolved) {
  EXPECT_TRUE(isDeferred(Status::deferred));
  for (Status status : {Status::accepted, Status::duplicate, Status::rejected}) EXPECT_FALSE(isDeferred(status));
}

TEST(DecisionCompletionLedger, RepeatedRecordsAreAnsweredFromMemory) {
  struct Case {
    const char* name;
    Status first;
    Status second;
    Status firstAnswer;
    Status secondAnswer;
    Status stored;
  };
  for (const auto& c : std::vector<Case>{
           {"accepted twice", Status::accepted, Status::accepted, Status::accepted, Status::duplicate, Status::accepted},
           {"duplicate then accepted", Status::duplicate, Status::accepted, Status::duplicate, Status::duplicate,
            Status::duplicate},
           {"rejected then accepted", Status::rejected, Status::accepted, Status::rejected, Status::rejected,
            Status::rejected},
           {"deferred then accepted", Status::deferred, Status::accepted, Status::deferred, Status::accepted,
            Status::accepted},
           {"deferred twice", Status::deferred, Status::deferred, Status::deferred, Status::deferred, Status::deferred},
       }) {
    Ledger ledger(512);
    EXPECT_EQ(ledger.record(A, 1, c.first, kNone), c.firstAnswer) << c.name;
    Ledger once = ledger;
    EXPECT_EQ(ledger.record(A, 1, c.second, kNone), c.secondAnswer) << c.name;
    EXPECT_EQ(ledger.status(A, 1), c.stored) << c.name;
    EXPECT_EQ(ledger.count(), 1u) << c.name;
    // A refused repeat, or a second deferral, leaves everything as it was, the order of resolved keys included.
    if (c.secondAnswer != c.second || c.second == Status::deferred) {
      EXPECT_EQ(ledger, once) << c.name;
    }
  }
}

TEST(DecisionCompletionLedger, AHigherRevisionSupersedesDeferredLowerOnes) {
  Ledger ledger(512);
  ledger.record(A, 1, Status::deferred, kNone);
  ledger.record(A, 2, Status::deferred, kNone);
  ledger.record(B, 1, Status::deferred, kNone);
  Ledger lowerRecorded = ledger;
  lowerRecorded.record(A, 1, Status::accepted, kNone);
  EXPECT_EQ(lowerRecorded.status(A, 2), Status::deferred);  // a revision 1 record removes nothing

  ledger.record(A, 3, Status::deferred, kNone);
  EXPECT_EQ(ledger.completions(A), (Completions{{3, Status::deferred}}));
  EXPECT_EQ(ledger.status(B, 1), Status::deferred);

  // Even a refused record removes deferred lower revisions; resolved lower ones stay.
  Ledger refused(512);
  refused.record(A, 2, Status::accepted, kNone);
  refused.record(A, 3, Status::deferred, kNone);
  refused.record(A, 5, Status::accepted, kNone);
  refused.record(A, 4, Status::deferred, kNone);
  EXPECT_EQ(refused.record(A, 5, Status::accepted, kNone), Status::duplicate);
  EXPECT_EQ(refused.completions(A), (Completions{{2, Status::accepted}, {5, Status::accepted}}));
}

TEST(DecisionCompletionLedger, TheBoundForgetsTheOldestUnprotectedFirst) {
  struct Case {
    const char* name;
    Ledger::OperationSet protectedOperations;
    std::vector<Uuid> kept;
  };
  for (const auto& c : std::vector<Case>{
           {"nothing protected", {}, {B, kThird}},
           {"the oldest protected", {A}, {A, kThird}},
           {"all protected", {A, B, kThird}, {A, B, kThird}},
       }) {
    Ledger ledger(2);
    for (const Uuid& op : {A, B, kThird}) ledger.record(op, 1, Status::accepted, c.protectedOperations);
    std::vector<Uuid> kept;
    for (const Uuid& op : {A, B, kThird}) {
      if (ledger.status(op, 1)) kept.push_back(op);
    }
    EXPECT_EQ(kept, c.kept) << c.name;
  }
  // Deferred entries are counted and never pruned.
  Ledger ledger(1);
  ledger.record(A, 1, Status::deferred, kNone);
  ledger.record(B, 1, Status::accepted, kNone);
  ledger.record(kThird, 1, Status::accepted, kNone);
  EXPECT_EQ(ledger.count(), 2u);
  EXPECT_EQ(ledger.status(A, 1), Status::deferred);
  EXPECT_EQ(ledger.status(B, 1), std::nullopt);
}

TEST(DecisionCompletionLedger, WithABoundOfZeroAResolvedRecordIsForgottenAtOnce) {
  Ledger ledger(0);
  EXPECT_EQ(ledger.record(A, 1, Status::accepted, kNone), Status::accepted);
  EXPECT_EQ(ledger.status(A, 1), std::nullopt);
  EXPECT_EQ(ledger.record(A, 1, Status::accepted, kNone), Status::accepted);
  EXPECT_EQ(ledger.count(), 0u);
  Ledger negative(-4);
  EXPECT_EQ(negative.record(A, 1, Status::rejected, kNone), Status::rejected);
  EXPECT_EQ(negative.count(), 0u);
}

TEST(DecisionCompletionLedger, AnAbandonedOperationAnswersRejectedUntilRemoved) {
  Ledger ledger(512);
  ledger.record(A, 3, Status::deferred, kNone);
  ledger.record(A, 2, Status::accepted, kNone);
  EXPECT_EQ(ledger.abandon(A, 7, kNone), Status::rejected);
  for (std::uint64_t revision : {0, 2, 3, 7, 8}) EXPECT_EQ(ledger.status(A, revision), Status::rejected);
  EXPECT_EQ(ledger.completions(A), (Completions{{7, Status::rejected}}));
  EXPECT_FALSE(ledger.hasUnresolved(A));
  Ledger before = ledger;
  EXPECT_EQ(ledger.record(A, 8, Status::accepted, kNone), Status::rejected);
  EXPECT_EQ(ledger, before);
  EXPECT_EQ(ledger.count(), 1u);
  EXPECT_EQ(ledger.abandonedOperationCount(), 1u);

  ledger.abandon(A, 9, kNone);
  EXPECT_EQ(ledger.completions(A), (Completions{{9, Status::rejected}}));
  EXPECT_EQ(ledger.count(), 1u);
  EXPECT_EQ(ledger.abandonedOperationCount(), 1u);

  // Pruning the abandonment's entry does not end the abandonment.
  ledger.maximumRememberedResolved = 0;
  ledger.prune(kNone);
  EXPECT_EQ(ledger.count(), 0u);
  EXPECT_EQ(ledger.status(A, 9), Status::rejected);

  ledger.removeOperation(A);
  EXPECT_EQ(ledger.status(A, 9), std::nullopt);
  EXPECT_EQ(ledger.completions(A), Completions{});
  EXPECT_FALSE(ledger.hasUnresolved(A));
  EXPECT_EQ(ledger.abandonedOperationCount(), 0u);
  EXPECT_EQ(ledger.record(A, 9, Status::deferred, kNone), Status::deferred);
  EXPECT_TRUE(ledger.hasUnresolved(A));
}

TEST(DecisionCompletionLedger, CompletionsListRevisionsInAscendingOrder) {
  Ledger ledger(512);
  ledger.record(A, 4, Status::accepted, kNone);
  ledger.record(A, 1, Status::rejected, kNone);
  ledger.record(A, 3, Status::duplicate, kNone);
  ledger.record(A, std::uint64_t{1} << 63, Status::deferred, kNone);  // compared unsigned, so last
  EXPECT_EQ(ledger.completions(A), (Completions{{1, Status::rejected},
                                                {3, Status::duplicate},
                                                {4, Status::accepted},
                                                {std::uint64_t{1} << 63, Status::deferred}}));
  EXPECT_EQ(ledger.completions(B), Completions{});
  EXPECT_TRUE(ledger.hasUnresolved(A));
  EXPECT_FALSE(ledger.hasUnresolved(B));
}

// The ledger as its rules read, step for step: the prune removes one key and rescans from the front.
class ReferenceLedger {
 public:
  explicit ReferenceLedger(std::int64_t bound) : bound_(bound) {}

  std::optional<Status> status(const Uuid& op, std::uint64_t revision) const {
    if (abandoned_.contains(op)) return Status::rejected;
    auto entry = entries_.find({op, revision});
    return entry == entries_.end() ? std::nullopt : std::optional(entry->second);
  }
  Status record(const Uuid& op, std::uint64_t revision, Status status, const Ledger::OperationSet& protectedOps) {
    if (abandoned_.contains(op)) return Status::rejected;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->first.first == op && it->second == Status::deferred && it->first.second < revision) {
        std::erase(order_, it->first);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    auto entry = entries_.find({op, revision});
    if (entry != entries_.end() && (entry->second == Status::accepted || entry->second == Status::duplicate))
      return Status::duplicate;
    if (entry != entries_.end() && entry->second == Status::rejected) return Status::rejected;
    entries_[{op, revision}] = status;
    if (status != Status::deferred) {
      order_.push_back({op, revision});
      prune(protectedOps);
    }
    return status;
  }
  void prune(const Ledger::OperationSet& protectedOps) {
    while (static_cast<std::int64_t>(order_.size()) > bound_) {
      auto first = std::ranges::find_if(order_, [&](const auto& key) { return !protectedOps.contains(key.first); });
      if (first == order_.end()) return;
      entries_.erase(*first);
      order_.erase(first);
    }
  }
  void abandon(const Uuid& op, std::uint64_t revision, const Ledger::OperationSet& protectedOps) {
    remove(op);
    abandoned_[op] = revision;
    entries_[{op, revision}] = Status::rejected;
    order_.push_back({op, revision});
    prune(protectedOps);
  }
  void remove(const Uuid& op) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.first.first == op; });
    std::erase_if(order_, [&](const auto& key) { return key.first == op; });
  }
  void removeOperation(const Uuid& op) {
    remove(op);
    abandoned_.erase(op);
  }
  std::size_t count() const { return entries_.size(); }
  std::size_t resolvedCount() const { return order_.size(); }

 private:
  std::int64_t bound_;
  std::map<std::pair<Uuid, std::uint64_t>, Status> entries_;
  std::vector<std::pair<Uuid, std::uint64_t>> order_;
  std::map<Uuid, std::uint64_t> abandoned_;
};

// Random streams, against the rules read step for step, and against the ledger's promises: resolved
// answers never change, and a prune leaves no more resolved keys than the bound unless every one left
// over belongs to a protected operation.
TEST(DecisionCompletionLedger, MatchesItsRulesUnderRandomStreams) {
  std::mt19937 random(3);
  std::vector<Uuid> operations;
  for (unsigned i = 1; i <= 6; ++i) operations.push_back(testUuid(i));
  const std::vector<Status> statuses{Status::deferred, Status::accepted, Status::duplicate, Status::rejected};
  for (int stream = 0; stream < 100; ++stream) {
    const std::int64_t bound = random() % 6;
    Ledger ledger(bound);
    ReferenceLedger reference(bound);
    Ledger::OperationSet abandoned;
    for (int step = 0; step < 400; ++step) {
      Uuid op = operations[random() % operations.size()];
      std::uint64_t revision = random() % 5;
      Ledger::OperationSet protectedOps;
      for (const Uuid& candidate : operations) {
        if (random() % 4 == 0) protectedOps.insert(candidate);
      }
      Ledger before = ledger;
      SCOPED_TRACE("stream " + std::to_string(stream) + " step " + std::to_string(step));
      bool pruned = false;
      switch (random() % 8) {
        case 0:
          EXPECT_EQ(ledger.abandon(op, revision, protectedOps), Status::rejected);
          reference.abandon(op, revision, protectedOps);
          abandoned.insert(op);
          pruned = true;
          break;
        case 1:
          ledger.removeOperation(op);
          reference.removeOperation(op);
          abandoned.erase(op);
          break;
        case 2:
          ledger.prune(protectedOps);
          reference.prune(protectedOps);
          pruned = true;
          break;
        default: {
          Status status = statuses[random() % statuses.size()];
          Status answer = ledger.record(op, revision, status, protectedOps);
          ASSERT_EQ(answer, reference.record(op, revision, status, protectedOps));
          auto earlier = before.status(op, revision);
          // Only a status that is stored, and resolved, runs the prune.
          pruned = !abandoned.contains(op) && (!earlier || isDeferred(*earlier)) && !isDeferred(status);
          if (abandoned.contains(op)) {
            EXPECT_EQ(answer, Status::rejected);
          }
          if (earlier && !isDeferred(*earlier)) {
            EXPECT_EQ(answer, *earlier == Status::rejected ? Status::rejected : Status::duplicate);
            auto now = ledger.status(op, revision);
            EXPECT_TRUE(now == earlier || now == std::nullopt);
          }
          break;
        }
      }
      ASSERT_EQ(ledger.count(), reference.count());
      std::size_t deferred = 0, abandonedEntries = ledger.count(), unprotectedResolved = 0;
      for (const Uuid& candidate : operations) {
        for (std::uint64_t r = 0; r < 5; ++r) ASSERT_EQ(ledger.status(candidate, r), reference.status(candidate, r));
        auto completions = ledger.completions(candidate);
        if (abandoned.contains(candidate)) {
          ASSERT_EQ(completions.size(), 1u);
          EXPECT_EQ(completions[0].status, Status::rejected);
          EXPECT_FALSE(ledger.hasUnresolved(candidate));
          continue;
        }
        bool anyDeferred = false;
        for (const auto& completion : completions) {
          --abandonedEntries;
          if (isDeferred(completion.status)) {
            ++deferred;
            anyDeferred = true;
          } else if (!protectedOps.contains(candidate)) {
            ++unprotectedResolved;
          }
        }
        EXPECT_EQ(ledger.hasUnresolved(candidate), anyDeferred);
      }
      std::size_t resolved = ledger.count() - deferred;
      EXPECT_EQ(resolved, reference.resolvedCount());
      EXPECT_LE(abandonedEntries, abandoned.size());
      if (pruned && static_cast<std::int64_t>(resolved) > bound) {
        EXPECT_EQ(unprotectedResolved, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tamsel::ime_model
