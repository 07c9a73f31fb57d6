// The merge rules: the Part's cases, then order independence and idempotence on small random
// documents (case variants, decomposed spellings, weights, tombstones, duplicates).
#include <gtest/gtest.h>

#include <random>

#include "app/vocabulary/sync/vocabulary_merge.h"
#include "engine/vocabulary/word_key.h"

namespace tamsel::app::vocabulary {
namespace {

using Entry = VocabularyMerge::Entry;
using Tombstone = VocabularyMerge::Tombstone;
using Record = VocabularyMerge::Record;

const Date t0 = *engine::vocabulary::parseDate("2025-01-01T00:00:00Z");
Date t(int seconds) { return t0 + std::chrono::seconds(seconds); }

TEST(VocabularyMergeRules, EntryAgainstTombstone) {
  struct Case {
    std::optional<Date> added;
    Date at;
    bool entryWins;
  };
  const Case cases[] = {
      {std::nullopt, t(-1'000'000), false},  // undated: older than every removal
      {t(10), t(10), false},                 // equal to the instant: the tombstone
      {t(11), t(10), true},
      {t(9), t(10), false},
  };
  for (const Case& c : cases) {
    const Entry entry{.spelling = "Kafka", .added = c.added};
    const Tombstone tombstone{"kafka", c.at};
    for (bool entryHeld : {true, false}) {
      const Record result = entryHeld ? VocabularyMerge::resolve(Record(entry), tombstone)
                                      : VocabularyMerge::resolve(Record(tombstone), entry);
      EXPECT_EQ(std::holds_alternative<Entry>(result), c.entryWins);
    }
  }
}

TEST(VocabularyMergeRules, TwoTombstonesOfEqualTimeKeepTheHeldSpelling) {
  const PersonalVocabulary a({}, std::vector<Tombstone>{{"Kafka", t(5)}});
  const PersonalVocabulary b({}, std::vector<Tombstone>{{"KAFKA", t(5)}});
  EXPECT_EQ(VocabularyMerge::merge(a, b, t(6)).merged.removed->at(0).spelling, "Kafka");
  EXPECT_EQ(VocabularyMerge::merge(b, a, t(6)).merged.removed->at(0).spelling, "KAFKA");
  // Within one document the earlier one is held.
  const PersonalVocabulary both({}, std::vector<Tombstone>{{"KAFKA", t(5)}, {"Kafka", t(5)}});
  EXPECT_EQ(std::get<Tombstone>(VocabularyMerge::records(both).at("kafka")).spelling, "KAFKA");
  // A later one wins.
  const PersonalVocabulary later({}, std::vector<Tombstone>{{"kafka", t(7)}});
  EXPECT_EQ(VocabularyMerge::merge(a, later, t(8)).merged.removed->at(0), (Tombstone{"kafka", t(7)}));
}

TEST(VocabularyMergeRules, CombiningLiveEntries) {
  struct Case {
    Entry a, b, expected;
  };
  using Languages = std::vector<std::string>;
  using Counts = std::map<std::string, std::int64_t>;
  const Case cases[] = {
      {{.spelling = "iPhone", .weight = 2}, {.spelling = "Iphone"}, {.spelling = "iPhone", .weight = 2}},
      {{.spelling = "Iphone"}, {.spelling = "iPhone"}, {.spelling = "iPhone"}},  // byte order: 'i' > 'I'
      {{.spelling = "Go", .added = t(1)}, {.spelling = "GO", .added = t(2)}, {.spelling = "GO", .added = t(2)}},
      {{.spelling = "x", .languages = Languages{"de"}}, {.spelling = "x", .languages = Languages{"en", "de"}},
       {.spelling = "x", .languages = Languages{"de", "en"}}},
      {{.spelling = "x", .languages = Languages{"de"}}, {.spelling = "x"}, {.spelling = "x"}},
      {{.spelling = "x", .dictated = Counts{{"A", 3}}}, {.spelling = "x", .dictated = Counts{{"A", 5}, {"B", 1}}},
       {.spelling = "x", .dictated = Counts{{"A", 5}, {"B", 1}}}},
      {{.spelling = "x"}, {.spelling = "x", .dictated = Counts{{"A", 2}}}, {.spelling = "x", .dictated = Counts{{"A", 2}}}},
      // Only the whole fields tell them apart: the later JSON wins, whichever side holds it.
      {{.spelling = "x", .note = "a"}, {.spelling = "x", .note = "b"}, {.spelling = "x", .note = "b"}},
      {{.spelling = "x", .source = PersonalVocabulary::Source::typing}, {.spelling = "x", .swipe = false},
       {.spelling = "x", .source = PersonalVocabulary::Source::typing}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VocabularyMerge::combine(c.a, c.b), c.expected) << c.a.spelling;
    EXPECT_EQ(VocabularyMerge::combine(c.b, c.a), c.expected) << c.a.spelling;
  }
  EXPECT_EQ(VocabularyMerge::wholeFields({.spelling = "AC/DC", .weight = 2, .added = t(0), .dictated = Counts{{"A", 1}}}),
            R"({"source":"manual","spelling":"AC/DC","weight":2.0})");
}

TEST(VocabularyMergeRules, DocumentsMergeWithExpiryConflictsAndChanges) {
  const double life = VocabularyMerge::tombstoneLife;
  const Date now = t(int(life) + 100);
  const PersonalVocabulary a({Entry{.spelling = "Kafka", .dictated = {{{"A", 1}}}}, Entry{.spelling = "Rust", .added = t(50)}},
                             std::vector<Tombstone>{{"old", t(99)}, {"kept", t(100)}});
  const PersonalVocabulary b({Entry{.spelling = "Kafka", .dictated = {{{"A", 2}}}}, Entry{.spelling = "Zig", .added = t(1)}},
                             std::vector<Tombstone>{{"rust", t(200)}});
  const auto result = VocabularyMerge::merge(a, b, now);
  EXPECT_EQ(result.expired, 1);  // "old" is one second past 400 days; "kept" exactly 400 days
  EXPECT_EQ(result.conflicts, std::vector<std::string>{"Kafka"});
  ASSERT_EQ(result.merged.entries.size(), 2u);
  EXPECT_EQ(result.merged.entries[0].spelling, "Kafka");
  EXPECT_EQ(result.merged.entries[1].spelling, "Zig");
  EXPECT_EQ(result.merged.removed, (std::vector<Tombstone>{{"kept", t(100)}, {"rust", t(200)}}));
  EXPECT_EQ(result.inA.description(), "+1[Zig] -1[Rust] ~1[Kafka] tombstones\u00b11");
  EXPECT_EQ(result.inB.description(), "+0[] -0[] ~0[] tombstones\u00b11");

  // No tombstone left: no "removed" member.
  const auto live = VocabularyMerge::merge(PersonalVocabulary({Entry{.spelling = "a"}}, std::vector<Tombstone>{}), {}, now);
  EXPECT_FALSE(live.merged.removed);
  EXPECT_EQ(live.merged.encoded()->find("removed"), std::string::npos);
}

TEST(VocabularyMergeRules, LongListsAreCut) {
  VocabularyMerge::Records after;
  for (int i = 0; i < 30; ++i) {
    const std::string word = "w" + std::to_string(100 + i);
    after.emplace(word, Entry{.spelling = word});
  }
  const std::string text = VocabularyMerge::changes({}, after).description();
  EXPECT_TRUE(text.starts_with("+30[w100,w101,")) << text;
  EXPECT_NE(text.find(",w123,\u2026(30)] -0[]"), std::string::npos) << text;
}

// Small random documents over a few words, in case variants and decomposed spellings.
PersonalVocabulary randomDocument(std::mt19937& random) {
  static const std::vector<std::string> spellings = {"Kafka", "kafka", "KAFKA", "Caf\u00e9", "cafe\u0301", "CAF\u00c9",
                                                     "iPhone", "Iphone", "Go"};
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  PersonalVocabulary document;
  const std::size_t entries = pick(5);
  for (std::size_t i = 0; i < entries; ++i) {
    Entry entry{.spelling = spellings[pick(spellings.size())]};
    if (pick(2)) entry.weight = double(pick(3));
    if (pick(2)) entry.added = t(int(pick(4)));
    if (pick(3) == 0) entry.languages = std::vector<std::string>{pick(2) ? "en" : "de"};
    if (pick(2)) entry.dictated = std::map<std::string, std::int64_t>{{pick(2) ? "A" : "B", std::int64_t(pick(4))}};
    if (pick(4) == 0) entry.source = PersonalVocabulary::Source::typing;
    document.entries.push_back(entry);
  }
  if (pick(2)) {
    document.removed.emplace();
    const std::size_t tombstones = pick(3);
    for (std::size_t i = 0; i < tombstones; ++i) {
      // One spelling per word and a time per spelling: equal times of different spellings would
      // make the order matter (the held tombstone stays), which its own case above covers.
      const std::size_t word = pick(3);
      const std::string spelling = std::vector<std::string>{"Kafka", "Caf\u00e9", "Go"}[word];
      document.removed->push_back(Tombstone{spelling, t(int(pick(4)))});
    }
  }
  return document;
}

TEST(VocabularyMergeProperties, OrderIndependentAndIdempotent) {
  std::mt19937 random(89);
  for (int round = 0; round < 3000; ++round) {
    const PersonalVocabulary a = randomDocument(random), b = randomDocument(random);
    const auto ab = VocabularyMerge::merge(a, b, t(10)).merged;
    const auto ba = VocabularyMerge::merge(b, a, t(10)).merged;
    ASSERT_EQ(*ab.encoded(), *ba.encoded()) << *a.encoded() << *b.encoded();
    ASSERT_EQ(ab, ba);
    const auto again = VocabularyMerge::merge(ab, b, t(10));
    ASSERT_EQ(again.merged, ab);
    ASSERT_TRUE(VocabularyMerge::merge(ab, ab, t(10)).inA.isEmpty());
    ASSERT_EQ(VocabularyMerge::canonical(ab), ab);
  }
}

}  // namespace
}  // namespace tamsel::app::vocabulary
