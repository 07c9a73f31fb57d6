#include "ime-model/text/dictation_transaction.h"

#include <gtest/gtest.h>

namespace tamsel::ime_model {
namespace {

using Action = DictationTransactionAction;
using Event = DictationTransactionEvent;
using Phase = DictationTransactionPhase;
using Actions = std::vector<Action>;

const DictationTargetIdentity original{42, "com.example.editor", "5A0C"};

DictationTransaction transaction() {
  return DictationTransaction({original, UTF16Span(3, 2), "ab", "xyz", "tail"});
}

Event hypothesis(std::string text) { return {Event::Hypothesis{std::move(text)}}; }
Event focus(DictationTargetIdentity identity = original, bool anchorMatches = true) {
  return {Event::FocusCandidate{std::move(identity), anchorMatches}};
}
const CommittedPartial partial{UTF16Span(3, 5), "Hello"};

TEST(DictationTransaction, PreviewsThenUpdatesWhileActive) {
  auto t = transaction();
  EXPECT_EQ(t.phase(), Phase{Phase::Active{}});
  EXPECT_FALSE(t.hasPreviewed());
  EXPECT_EQ(t.handle(hypothesis("")), Actions{});
  EXPECT_EQ(t.handle(hypothesis("Hel")), (Actions{{Action::PreviewReplacingOriginal{UTF16Span(3, 2), "Hel"}}}));
  EXPECT_TRUE(t.hasPreviewed());
  EXPECT_EQ(t.handle(hypothesis("Hello")), (Actions{{Action::UpdateActivePreview{"Hello"}}}));
  EXPECT_EQ(t.handle({Event::PointerDown{DictationPointerTarget::originalEditor}}), (Actions{{Action::SwallowPointer{}}}));
  EXPECT_EQ(t.handle({Event::PointerDown{DictationPointerTarget::otherSurface}}), (Actions{{Action::PassPointer{}}}));
  EXPECT_EQ(t.handle(focus()), Actions{});  // a focus candidate means nothing while active
  EXPECT_EQ(t.handle({Event::Commit{"Hello."}}), (Actions{{Action::CommitActive{"Hello."}}}));
  EXPECT_EQ(t.phase(), Phase{Phase::Completed{}});
}

TEST(DictationTransaction, ResumesOverTheCommittedPartialWithTheNewestHypothesis) {
  auto t = transaction();
  t.handle(hypothesis("Hello"));
  EXPECT_EQ(t.handle({Event::RouteDeactivated{partial}}), (Actions{{Action::Park{}}}));
  EXPECT_EQ(t.committedPartial(), partial);
  EXPECT_EQ(t.handle(hypothesis("Hello world")), Actions{});  // parked: the document is left alone
  EXPECT_EQ(t.handle({Event::PointerDown{DictationPointerTarget::originalEditor}}), (Actions{{Action::PassPointer{}}}));
  EXPECT_EQ(t.handle({Event::RouteDeactivated{std::nullopt}}), Actions{});
  EXPECT_EQ(t.handle(focus(original, false)), Actions{});
  EXPECT_EQ(t.handle(focus({42, "com.example.editor", "other"})), Actions{});
  EXPECT_EQ(t.handle(focus()), (Actions{{Action::ResumeReplacingCommitted{partial, "Hello world"}}}));
  EXPECT_EQ(t.phase(), Phase{Phase::Active{}});
  EXPECT_EQ(t.committedPartial(), partial);
}

TEST(DictationTransaction, ReturnWithoutAPartialPreviewsOverTheOriginalSelection) {
  auto t = transaction();
  t.handle({Event::RouteDeactivated{std::nullopt}});
  EXPECT_EQ(t.handle(focus()), Actions{});  // nothing heard yet
  t.handle({Event::RouteDeactivated{std::nullopt}});
  t.handle(hypothesis("Later"));
  EXPECT_EQ(t.handle(focus()), (Actions{{Action::PreviewReplacingOriginal{UTF16Span(3, 2), "Later"}}}));
  EXPECT_TRUE(t.hasPreviewed());
  EXPECT_EQ(t.handle(hypothesis("Later on")), (Actions{{Action::UpdateActivePreview{"Later on"}}}));
}

TEST(DictationTransaction, IntentsWaitForTheOriginalTarget) {
  auto commit = transaction();
  commit.handle({Event::RouteDeactivated{partial}});
  EXPECT_EQ(commit.handle({Event::Commit{"Done."}}), Actions{});
  EXPECT_EQ(commit.phase(), (Phase{Phase::AwaitingOriginalTarget{{DictationTerminalIntent::Commit{"Done."}}}}));
  EXPECT_EQ(commit.handle({Event::Cancel{}}), Actions{});  // the first intent stands
  EXPECT_EQ(commit.handle({Event::Commit{"Other"}}), Actions{});
  EXPECT_EQ(commit.handle(focus()), (Actions{{Action::CommitParked{partial, "Done."}}}));
  EXPECT_EQ(commit.phase(), Phase{Phase::Completed{}});

  auto cancel = transaction();
  cancel.handle({Event::RouteDeactivated{std::nullopt}});
  cancel.handle({Event::Cancel{}});
  EXPECT_EQ(cancel.handle(focus()), (Actions{{Action::RestoreParked{std::nullopt, UTF16Span(3, 2), "ab"}}}));
}

TEST(DictationTransaction, CancelRestoresOnlyAfterAPreview) {
  auto quiet = transaction();
  EXPECT_EQ(quiet.handle({Event::Cancel{}}), Actions{});
  EXPECT_EQ(quiet.phase(), Phase{Phase::Completed{}});
  auto shown = transaction();
  shown.handle(hypothesis("x"));
  EXPECT_EQ(shown.handle({Event::Cancel{}}), (Actions{{Action::RestoreActiveSelection{UTF16Span(3, 2), "ab"}}}));
}

TEST(DictationTransaction, TargetTerminationAbandonsAndCompletedIgnoresEverything) {
  auto active = transaction();
  EXPECT_EQ(active.handle({Event::TargetTerminated{}}), (Actions{{Action::Abandon{}}}));
  auto parked = transaction();
  parked.handle({Event::RouteDeactivated{std::nullopt}});
  EXPECT_EQ(parked.handle({Event::TargetTerminated{}}), (Actions{{Action::Abandon{}}}));
  auto awaiting = transaction();
  awaiting.handle({Event::RouteDeactivated{std::nullopt}});
  awaiting.handle({Event::Commit{"x"}});
  EXPECT_EQ(awaiting.handle({Event::TargetTerminated{}}), (Actions{{Action::Abandon{}}}));

  const auto before = awaiting;
  for (const Event& event : {hypothesis("late"), Event{Event::PointerDown{DictationPointerTarget::originalEditor}},
                             Event{Event::RouteDeactivated{partial}}, focus(), Event{Event::Commit{"y"}},
                             Event{Event::Cancel{}}, Event{Event::TargetTerminated{}}}) {
    EXPECT_EQ(awaiting.handle(event), Actions{});
  }
  EXPECT_EQ(awaiting, before);  // not even the latest transcript changes
}

TEST(DictationTransaction, DocumentMutatingActions) {
  const Action mutating[] = {{Action::PreviewReplacingOriginal{}}, {Action::UpdateActivePreview{}},
                             {Action::ResumeReplacingCommitted{}}, {Action::CommitActive{}},
                             {Action::RestoreActiveSelection{}},   {Action::CommitParked{}},
                             {Action::RestoreParked{}}};
  for (const auto& action : mutating) EXPECT_TRUE(action.mutatesDocument());
  for (const Action& action : {Action{Action::SwallowPointer{}}, Action{Action::PassPointer{}}, Action{Action::Park{}},
                               Action{Action::Abandon{}}}) {
    EXPECT_FALSE(action.mutatesDocument());
  }
}

TEST(UTF16Span, RefusesNegativeValues) {
  EXPECT_EQ(UTF16Span::make(2, 3), UTF16Span(2, 3));
  EXPECT_FALSE(UTF16Span::make(-1, 3));
  EXPECT_FALSE(UTF16Span::make(0, -3));
  EXPECT_DEATH(UTF16Span(-1, 0), "negative");
  EXPECT_NE(std::hash<UTF16Span>{}(UTF16Span(1, 2)), std::hash<UTF16Span>{}(UTF16Span(2, 1)));
}

}  // namespace
}  // namespace tamsel::ime_model
