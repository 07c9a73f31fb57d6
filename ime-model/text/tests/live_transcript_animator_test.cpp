#include "ime-model/text/live_transcript_animator.h"

#include <random>

#include <gtest/gtest.h>

#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model {
namespace {

TextDiff::RandomIndex firstIndex() {
  return [](std::size_t) { return std::size_t{0}; };
}

LiveTranscriptAnimator animator(TranscriptTuning tuning = {}) { return LiveTranscriptAnimator(tuning, firstIndex()); }

// Ticks every 33 ms from start until the frame settles; returns the frames.
std::vector<TranscriptFrame> runUntilSettled(LiveTranscriptAnimator& reveal, double& now, int limit = 2000) {
  std::vector<TranscriptFrame> frames;
  for (int i = 0; i < limit; ++i) {
    auto frame = reveal.tick(now);
    now += 0.033;
    if (!frame) break;
    frames.push_back(*frame);
    if (frame->settled) break;
  }
  return frames;
}

TEST(LiveTranscriptAnimator, InactiveAndFreshStates) {
  auto reveal = animator();
  EXPECT_FALSE(reveal.tick(1.0));
  EXPECT_FALSE(reveal.currentPhase());
  EXPECT_EQ(reveal.currentFrame(), (TranscriptFrame{std::nullopt, "", 0, TranscriptPhase::dictating, true, false}));
  reveal.setPhase(TranscriptPhase::finalizing);
  EXPECT_EQ(reveal.currentPhase(), TranscriptPhase::finalizing);
  EXPECT_TRUE(reveal.tick(1.0));
  reveal.reset();
  EXPECT_FALSE(reveal.isActive());
  EXPECT_FALSE(reveal.tick(2.0));
  EXPECT_EQ(TranscriptTuning::matched(TamselPulse::defaultSeconds).revealBufferSec, 0.32);
  EXPECT_EQ(TamselPulse::seconds(TamselPulse::defaultFrames), TamselPulse::defaultSeconds);
}

TEST(LiveTranscriptAnimator, ZeroBudgetShowsTheWholeTargetAtOnce) {
  auto reveal = animator();
  reveal.updateTranscript("Hello big world, again.", 0, 0);
  auto frame = reveal.tick(5.0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->markedText, "Hello big world, again");  // trailing sentence punctuation is never shown
  EXPECT_EQ(frame->thinLen, 22);
  EXPECT_TRUE(frame->needsRender);
  EXPECT_TRUE(frame->settled);
  EXPECT_FALSE(frame->realTextToInsert);
}

TEST(LiveTranscriptAnimator, AdaptiveSpeedFollowsTheBacklog) {
  // The first tick has one sample, so the arrival rate is 15 per second and dt is 0.033 s.
  const std::string word45(45, 'a');
  auto fast = animator();
  fast.updateTranscript(word45, 0, 300);
  EXPECT_EQ(fast.tick(1.0)->markedText, "aaa");  // 15 + 3 × (45 − 15) = 105 steps/s → 3.47 steps
  auto held = animator();
  held.updateTranscript("abcde", 0, 300);
  auto frame = held.tick(1.0);
  EXPECT_EQ(frame->markedText, "");  // 15 + 3 × (5 − 15) < 0: the reveal holds its reserve back
  EXPECT_FALSE(frame->needsRender);
  EXPECT_FALSE(frame->settled);
  auto steady = animator();
  steady.updateTranscript(std::string(15, 'b'), 0, 300);
  EXPECT_EQ(steady.tick(1.0)->markedText, "");  // exactly the reserve: 15 steps/s → 0.5 step, carried
  EXPECT_EQ(steady.tick(1.1)->markedText, "b");  // samples only 0.1 s apart: still 15 per second, 0.5 + 1.5 steps
}

TEST(LiveTranscriptAnimator, ArrivalRateIsMeasuredOverTheWindow) {
  auto reveal = animator();
  reveal.updateTranscript(std::string(10, 'a'), 0, 300);
  EXPECT_EQ(reveal.tick(1.0)->markedText, "");  // 15 + 3 × (10 − 15) < 0
  reveal.updateTranscript(std::string(30, 'a'), 0, 300);
  // Samples (1.0, 10) and (1.5, 30): 40 units per second, so 40 + 3 × (30 − 40) = 10 steps/s over dt 0.2 s.
  EXPECT_EQ(reveal.tick(1.5)->markedText, "aa");
}

TEST(LiveTranscriptAnimator, SteadyRateWhenNotAdaptive) {
  TranscriptTuning tuning;
  tuning.revealAdaptive = false;
  tuning.morphCharsPerSec = 30;
  auto reveal = animator(tuning);
  reveal.updateTranscript("abcdefghij", 0, 300);
  EXPECT_EQ(reveal.tick(1.0)->markedText, "");  // 0.033 × 30 = 0.99: carried
  EXPECT_EQ(reveal.tick(1.1)->markedText, "abc");  // 0.99 + 3 = 3.99
  tuning.morphCharsPerSec = 120.5;
  reveal.setTuning(tuning);
  EXPECT_EQ(reveal.tick(1.2)->markedText, "abcdefghij");
}

TEST(LiveTranscriptAnimator, FinalizingPhaseMakesEveryTickInstant) {
  auto reveal = animator();
  reveal.updateTranscript("one two three", 0, 300);
  reveal.setPhase(TranscriptPhase::finalizing);
  EXPECT_EQ(reveal.tick(1.0)->markedText, "one two three");
}

TEST(LiveTranscriptAnimator, CommitsFinishedSentencesAsRealText) {
  auto reveal = animator();
  reveal.updateTranscript("One. Two three", 5, 0);
  auto frame = reveal.tick(10.0);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->realTextToInsert, "One. ");
  EXPECT_EQ(frame->markedText, "Two three");
  EXPECT_TRUE(frame->needsRender);
  EXPECT_FALSE(frame->settled);
  EXPECT_EQ(reveal.committedLen(), 5);

  // A second sentence end within 2 s of that commit waits; the frames meanwhile are not settled.
  reveal.updateTranscript("One. Two three. Four", 16, 0);
  frame = reveal.tick(11.0);
  EXPECT_FALSE(frame->realTextToInsert);
  EXPECT_EQ(frame->markedText, "Two three. Four");
  EXPECT_FALSE(frame->settled);
  frame = reveal.tick(11.9);
  EXPECT_FALSE(frame->realTextToInsert);
  EXPECT_FALSE(frame->settled);
  frame = reveal.tick(12.0);
  EXPECT_EQ(frame->realTextToInsert, "Two three. ");
  EXPECT_EQ(frame->markedText, "Four");
  frame = reveal.tick(12.1);
  EXPECT_TRUE(frame->settled);
  EXPECT_FALSE(frame->needsRender);

  EXPECT_EQ(reveal.uncommitted("One. Two three. Four!").text, "Four!");
  EXPECT_TRUE(reveal.uncommitted("One. Two three. Four!").matchesCommitted);
  EXPECT_FALSE(reveal.uncommitted("One, two three. Four!").matchesCommitted);
}

TEST(LiveTranscriptAnimator, SentenceBoundaryRunsPastClosersAndWhitespace) {
  auto reveal = animator();
  reveal.updateTranscript("He said \u201CStop.\u201D  Then", 19, 0);
  EXPECT_EQ(reveal.tick(10.0)->realTextToInsert, "He said \u201CStop.\u201D  ");
  EXPECT_EQ(reveal.displayedText(), "Then");
  // A full-width sentence end commits too, counted in UTF-16 units.
  auto cjk = animator();
  cjk.updateTranscript("\u4F60\u597D\u3002\u4E16\u754C", 3, 0);
  EXPECT_EQ(cjk.tick(10.0)->realTextToInsert, "\u4F60\u597D\u3002");
  EXPECT_EQ(cjk.displayedText(), "\u4E16\u754C");
}

TEST(LiveTranscriptAnimator, LongRunsCommitAtClauseOrWordBoundaries) {
  std::string filler;
  for (int i = 0; i < 39; ++i) filler += "abcd ";
  const std::string withClause = "abc, " + filler + "more";  // 200 units before "more"
  ASSERT_EQ(unicode::utf16Length(withClause), 204);
  auto clause = animator();
  clause.updateTranscript(withClause, 200, 0);
  EXPECT_EQ(clause.tick(10.0)->realTextToInsert, "abc, ");

  auto below = animator();
  below.updateTranscript(withClause, 199, 0);
  EXPECT_FALSE(below.tick(10.0)->realTextToInsert);

  const std::string words = "abcd " + filler + "more";
  auto word = animator();
  word.updateTranscript(words, 200, 0);
  EXPECT_EQ(word.tick(10.0)->realTextToInsert, "abcd " + filler);
  EXPECT_EQ(word.displayedText(), "more");
}

TEST(LiveTranscriptAnimator, FinalSentenceAtTheEndStaysMarked) {
  auto reveal = animator();
  reveal.updateTranscript("Hello world.", 12, 0);
  auto frame = reveal.tick(10.0);
  EXPECT_FALSE(frame->realTextToInsert);
  EXPECT_EQ(frame->markedText, "Hello world");
  EXPECT_TRUE(frame->settled);
}

TEST(LiveTranscriptAnimator, CommitWaitsForTheDisplayToCatchUp) {
  auto reveal = animator();
  reveal.updateTranscript("Go. Now", 4, 300);
  double now = 10.0;
  std::string committed;
  int framesBeforeCommit = 0;
  for (const auto& frame : runUntilSettled(reveal, now)) {
    if (frame.realTextToInsert) committed += *frame.realTextToInsert;
    if (committed.empty()) ++framesBeforeCommit;
  }
  EXPECT_GT(framesBeforeCommit, 1);
  EXPECT_EQ(committed, "Go. ");
  EXPECT_EQ(reveal.displayedText(), "Now");
}

TEST(LiveTranscriptAnimator, LengthsFollowTheHypothesis) {
  auto reveal = animator();
  reveal.updateTranscript("Yes. And more", 5, 0);
  reveal.tick(10.0);
  EXPECT_EQ(reveal.committedLen(), 5);
  reveal.updateTranscript("Ye", 0, 0);  // shorter than the committed length
  EXPECT_EQ(reveal.committedLen(), 2);
  EXPECT_EQ(reveal.pendingTail(), "");
  reveal.updateTranscript("Yes. And more. Done", 2, 0);
  // The finalized length stayed at 5 (it never goes down), so only "s. " is final.
  EXPECT_EQ(reveal.tick(13.0)->realTextToInsert, "s. ");
}

TEST(LiveTranscriptAnimator, ResumeShowsTheUncommittedTargetAtOnce) {
  auto reveal = animator();
  reveal.updateTranscript("first", 0, 300);
  reveal.resume("Hello there, friend", 0, 6);
  EXPECT_EQ(reveal.committedLen(), 6);
  EXPECT_EQ(reveal.tick(3.0)->markedText, "there, friend");
  EXPECT_EQ(reveal.uncommitted("Hello there, friend.").text, "there, friend.");
  reveal.resume("abc", 9, 99);
  EXPECT_EQ(reveal.committedLen(), 3);
  EXPECT_EQ(reveal.uncommitted("ab").text, "");
  EXPECT_EQ(reveal.uncommitted("ab").matchesCommitted, false);
}

TEST(LiveTranscriptAnimator, UncommittedWithNothingCommitted) {
  auto reveal = animator();
  EXPECT_EQ(reveal.uncommitted("anything").text, "anything");
  EXPECT_TRUE(reveal.uncommitted("anything").matchesCommitted);
}

TEST(LiveTranscriptAnimator, ThinSpanGlidesOverFinalizedText) {
  TranscriptTuning tuning;
  tuning.uniformThin = false;
  auto reveal = animator(tuning);
  reveal.updateTranscript("hello world", 0, 0);
  auto frame = reveal.tick(1.0);
  EXPECT_EQ(frame->markedText, "hello world");
  EXPECT_EQ(frame->thinLen, 0);
  reveal.updateTranscript("hello world", 11, 100);
  frame = reveal.tick(1.125);  // 0.125 s at 30 units per second
  EXPECT_EQ(frame->thinLen, 3);
  EXPECT_TRUE(frame->needsRender);
  EXPECT_FALSE(frame->settled);
  frame = reveal.tick(1.25);
  EXPECT_EQ(frame->thinLen, 7);
  frame = reveal.tick(1.2578125);  // 7.73: the integer part did not change
  EXPECT_EQ(frame->thinLen, 7);
  EXPECT_FALSE(frame->needsRender);
  EXPECT_FALSE(frame->settled);
  frame = reveal.tick(1.5);
  EXPECT_EQ(frame->thinLen, 11);
  EXPECT_TRUE(frame->settled);
  EXPECT_EQ(reveal.currentFrame().thinLen, 11);
  reveal.updateTranscript("hello", 0, 0);
  frame = reveal.tick(1.6);  // the shown text shrinks, and the thin span with it at once
  EXPECT_EQ(frame->markedText, "hello");
  EXPECT_EQ(frame->thinLen, 5);
}

TEST(LiveTranscriptAnimator, TypesAWordCharacterByCharacter) {
  TranscriptTuning tuning;
  tuning.revealAdaptive = false;
  tuning.morphCharsPerSec = 100;  // 3.3 steps per frame
  auto reveal = animator(tuning);
  reveal.updateTranscript("caf\u00E9 \U0001F44D\U0001F3FD", 0, 300);
  std::vector<std::string> shown;
  double now = 1.0;
  for (const auto& frame : runUntilSettled(reveal, now)) shown.push_back(frame.markedText);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), "caf");
  EXPECT_EQ(shown.back(), "caf\u00E9 \U0001F44D\U0001F3FD");
}

TEST(LiveTranscriptAnimator, AnySequenceOfHypothesesIsRevealedAndCommitted) {
  std::mt19937 generator(11);
  const std::vector<std::string> words{"alpha", "Beta", "caf\u00E9", "\u4F60\u597D", "\U0001F44D", "x\u200By",
                                       "NASA", "done.", "why?", "ok,", "\u201Cquote.\u201D", "e\u0301t\u00E9"};
  for (int trial = 0; trial < 30; ++trial) {
    LiveTranscriptAnimator reveal({}, [&](std::size_t count) { return generator() % count; });
    std::string transcript, committed;
    std::int64_t finalized = 0;
    double now = 100.0;
    for (int update = 0; update < 25; ++update) {
      const auto cut = transcript.rfind(' ') == std::string::npos ? 0 : transcript.rfind(' ') + 1;
      if (generator() % 4 == 0 && unicode::utf16Length(transcript.substr(0, cut)) >= reveal.committedLen()) {
        // The recogniser revises its last word.
        transcript.resize(cut);
      } else {
        if (!transcript.empty()) transcript += ' ';
        transcript += words[generator() % words.size()];
      }
      finalized = std::max<std::int64_t>(finalized, unicode::utf16Length(transcript) * (generator() % 3) / 3);
      finalized = std::min(finalized, unicode::utf16Length(transcript));
      reveal.updateTranscript(transcript, finalized, 300);
      for (int i = 0; i < 8; ++i, now += 0.033) {
        auto frame = reveal.tick(now);
        if (frame->realTextToInsert) committed += *frame->realTextToInsert;
      }
    }
    reveal.setPhase(TranscriptPhase::finalizing);
    for (int i = 0; i < 200; ++i, now += 0.1) {
      auto frame = reveal.tick(now);
      if (frame->realTextToInsert) committed += *frame->realTextToInsert;
      if (frame->settled) break;
    }
    // Commits are prefixes of the transcript and the display reaches the rest of it.
    const std::u16string transcript16 = unicode::toUTF16(reveal.transcript());
    EXPECT_EQ(unicode::toUTF16(committed), transcript16.substr(0, static_cast<std::size_t>(reveal.committedLen())));
    EXPECT_EQ(reveal.displayedText(), reveal.pendingTail());
  }
}

}  // namespace
}  // namespace tamsel::ime_model
