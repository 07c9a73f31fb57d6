#include "ime-model/route/terminal_replay_planner.h"

#include <algorithm>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "ime-model/route/tests/route_test_support.h"

namespace tamsel::ime_model {
namespace {

using platform::Uuid;
using Node = IMETerminalReplayNode;
using ReplayAction = IMETerminalReplayAction;
using Plan = std::vector<ReplayAction>;

Uuid id(const char* text) { return *Uuid::parse(text); }
// Three identifiers whose texts begin with 0, 9 and A: that is their order.
const Uuid k0 = id("0FFFFFFF-0000-0000-0000-000000000000");
const Uuid k9 = id("9AAAAAAA-0000-0000-0000-000000000000");
const Uuid kA = id("A0000000-0000-0000-0000-000000000000");

ReplayAction base(const Uuid& op) { return ReplayAction::base{op}; }
ReplayAction completion(const Uuid& op) { return ReplayAction::completion{op}; }

TEST(TerminalReplayPlanner, PlansFollowSupersedeLinksThenIdentifiers) {
  const Uuid outside = id("55555555-0000-0000-0000-000000000000");
  struct Case {
    const char* name;
    std::vector<Node> nodes;
    std::unordered_set<Uuid> completions;
    Plan expected;
  };
  const std::vector<Case> cases{
      {"no nodes", {}, {k0, k9}, {}},
      {"unrelated nodes by identifier", {{kA, {}}, {k0, {}}, {k9, {}}}, {k0, k9, kA},
       {base(k0), base(k9), base(kA), completion(k0), completion(k9), completion(kA)}},
      {"a superseding node after its base", {{k0, kA}, {kA, {}}}, {}, {base(kA), base(k0)}},
      {"a chain oldest first, sorting one way", {{k0, k9}, {k9, kA}, {kA, {}}}, {}, {base(kA), base(k9), base(k0)}},
      {"a chain oldest first, sorting the other way", {{kA, k9}, {k9, k0}, {k0, {}}}, {}, {base(k0), base(k9), base(kA)}},
      {"a chain oldest first, sorting mixed", {{k9, k0}, {k0, kA}, {kA, {}}}, {}, {base(kA), base(k0), base(k9)}},
      {"a superseded operation that is no node", {{kA, {}}, {k9, outside}, {k0, {}}}, {}, {base(k0), base(k9), base(kA)}},
      {"a node that supersedes itself", {{k9, k9}, {k0, {}}}, {}, {base(k0), base(k9)}},
      {"a two-node cycle is cut where the walk closes it", {{k0, k9}, {k9, k0}}, {}, {base(k9), base(k0)}},
      {"a three-node cycle", {{k0, k9}, {k9, kA}, {kA, k0}}, {}, {base(kA), base(k9), base(k0)}},
      {"completions only of planned operations, in base order", {{kA, {}}, {k0, {}}, {k9, {}}}, {k9, outside},
       {base(k0), base(k9), base(kA), completion(k9)}},
      {"completions follow the base order, not the identifiers", {{k0, kA}, {kA, {}}}, {k0, kA},
       {base(kA), base(k0), completion(kA), completion(k0)}},
  };
  for (const auto& c : cases) EXPECT_EQ(IMETerminalReplayPlanner::plan(c.nodes, c.completions), c.expected) << c.name;
}

TEST(TerminalReplayPlanner, ALongChainNeedsNoDeepRecursion) {
  std::vector<Node> nodes;
  const unsigned length = 200000;
  for (unsigned i = 0; i < length; ++i) nodes.push_back({testUuid(i), i + 1 < length ? std::optional(testUuid(i + 1)) : std::nullopt});
  Plan plan = IMETerminalReplayPlanner::plan(nodes, {});
  ASSERT_EQ(plan.size(), length);
  EXPECT_EQ(plan.front(), base(testUuid(length - 1)));
  EXPECT_EQ(plan.back(), base(testUuid(0)));
}

// Random forests of supersede links (each node may supersede an older one, or an operation that is no
// node): every node is planned once, after the node it supersedes, completions follow in base order,
// and the order of the input list plays no part.
TEST(TerminalReplayPlanner, OrdersRandomForestsWhateverTheInputOrder) {
  std::mt19937 random(13);
  for (int round = 0; round < 300; ++round) {
    std::vector<Node> nodes;
    std::unordered_set<Uuid> completions;
    unsigned count = random() % 12;
    for (unsigned i = 0; i < count; ++i) {
      Node node{Uuid::random(), std::nullopt};
      if (i > 0 && random() % 3 != 0) node.supersededOperationID = nodes[random() % i].operationID;
      if (random() % 5 == 0) node.supersededOperationID = Uuid::random();
      if (random() % 2) completions.insert(node.operationID);
      nodes.push_back(node);
    }
    completions.insert(Uuid::random());
    Plan plan = IMETerminalReplayPlanner::plan(nodes, completions);
    std::shuffle(nodes.begin(), nodes.end(), random);
    EXPECT_EQ(IMETerminalReplayPlanner::plan(nodes, completions), plan);

    std::map<Uuid, std::size_t> position;
    std::vector<Uuid> completed;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (const auto* b = plan[i].as<ReplayAction::base>()) {
        EXPECT_TRUE(completed.empty()) << "a base after a completion";
        EXPECT_TRUE(position.emplace(b->operationID, i).second) << "planned twice";
      } else {
        completed.push_back(plan[i].as<ReplayAction::completion>()->operationID);
      }
    }
    ASSERT_EQ(position.size(), nodes.size());
    for (const Node& node : nodes) {
      if (node.supersededOperationID && position.contains(*node.supersededOperationID)) {
        EXPECT_LT(position[*node.supersededOperationID], position[node.operationID]);
      }
    }
    std::vector<Uuid> expectedCompletions;
    for (const auto& action : plan) {
      if (const auto* b = action.as<ReplayAction::base>(); b && completions.contains(b->operationID))
        expectedCompletions.push_back(b->operationID);
    }
    EXPECT_EQ(completed, expectedCompletions);
  }
}

TEST(SupersededDecisionRevision, NamesTheLastAttemptOrTheAcceptedSubmitOfTheBase) {
  for (bool accepted : {false, true}) {
    for (bool submit : {false, true}) {
      EXPECT_EQ(IMESupersededDecisionRevision::resolve(4, accepted, submit), 4u);
      EXPECT_EQ(IMESupersededDecisionRevision::resolve(std::nullopt, accepted, submit),
                accepted && submit ? std::optional<std::uint64_t>(0) : std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tamsel::ime_model
