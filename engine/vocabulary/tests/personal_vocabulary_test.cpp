// The vocabulary document: its file form (checked by python3's json reader), reading rules, add and
// remove, the counting of dictated words, the device id file, and the dates of the file form.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/vocabulary/personal_vocabulary.h"
#include "engine/vocabulary/vocabulary_device.h"
#include "engine/vocabulary/word_key.h"
#include "platform/base/file.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::vocabulary {
namespace {

using Entry = PersonalVocabulary::Entry;
using Tombstone = PersonalVocabulary::Tombstone;

Date at(std::string_view text) { return *parseDate(text); }

TEST(VocabularyDate, OnlyTheWrittenFormReadsAndEveryWrittenDateReadsBack) {
  for (const std::string_view text : {"2025-03-14t09:26:53z", "2025-03-14T09:26:53+00:00", "2025-03-14T09:26:53.5Z",
                                      "2016-12-31T23:59:60Z", "2025-02-29T09:26:53Z", "2025-03-14T24:00:00Z",
                                      "+025-03-14T09:26:53Z", "2025-03-14T09:26:53", "2262-04-12T00:00:00Z"}) {
    EXPECT_FALSE(parseDate(text)) << text;
  }
  // The first and last whole days the clock holds: what formatDate writes reads back.
  for (const std::string_view text : {"1677-09-22T00:00:00Z", "2025-03-14T09:26:53Z", "2262-04-11T00:00:00Z"}) {
    const auto date = parseDate(text);
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(formatDate(*date), text);
  }
}

PersonalVocabulary workedExample() {
  Entry kubernetes{.spelling = "Kubernetes", .added = at("2025-03-14T09:26:53Z"), .dictated = {{{"3f9a0c1b2d4e", 4}}}};
  return PersonalVocabulary({kubernetes}, std::vector<Tombstone>{{"Kafka", at("2025-03-15T10:00:00Z")}});
}

TEST(PersonalVocabularyFile, WorkedExampleReadsBackInPythonWithSortedKeys) {
  platform::testing::TempFolder folder("vocabulary-file");
  const auto file = folder.path() / "vocabulary.json";
  ASSERT_TRUE(workedExample().save(file));
  const std::string check =
      "import json,sys\n"
      "pairs=lambda p: p\n"
      "d=json.load(open(sys.argv[1]),object_pairs_hook=lambda p:p)\n"
      "assert [k for k,_ in d]==['entries','removed','schema'],d\n"
      "e=dict(d)['entries'][0]\n"
      "assert [k for k,_ in e]==['added','dictated','source','spelling'],e\n"
      "e=dict(e)\n"
      "assert e['added']=='2025-03-14T09:26:53Z' and e['dictated']==[('3f9a0c1b2d4e',4)]\n"
      "assert e['source']=='manual' and e['spelling']=='Kubernetes'\n"
      "r=dict(d)['removed'][0]\n"
      "assert r==[('at','2025-03-15T10:00:00Z'),('spelling','Kafka')],r\n"
      "assert dict(d)['schema']==1\n";
  const auto script = folder.path() / "check.py";
  std::ofstream(script) << check;
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " " + script.string() + " " + file.string());

  // Equal documents give identical bytes, and reading the file back gives the document.
  auto bytes = platform::readFileText(file, platform::file_limits::table);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, *workedExample().encoded());
  EXPECT_EQ(*PersonalVocabulary::decode(*bytes), workedExample());
}

TEST(PersonalVocabularyFile, WritesSlashesPlainTruncatesFractionsAndRefusesInfiniteWeights) {
  PersonalVocabulary document({Entry{.spelling = "AC/DC", .added = at("2025-01-01T00:00:00Z") + std::chrono::milliseconds(750)}},
                              std::nullopt);
  const std::string text = *document.encoded();
  EXPECT_NE(text.find("\"AC/DC\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"2025-01-01T00:00:00Z\""), std::string::npos) << text;
  EXPECT_EQ(text.find("removed"), std::string::npos);
  document.entries[0].weight = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(document.encoded());
  EXPECT_FALSE(document.compact());
}

TEST(PersonalVocabularyFile, ReadingRules) {
  struct Case {
    const char* text;
    bool loads;
  };
  const Case cases[] = {
      {R"({"schema":1,"entries":[]})", true},
      {R"({"entries":[]})", false},                                          // no schema
      {R"({"schema":1})", false},                                            // no entries
      {R"({"schema":1.5,"entries":[]})", false},                             // schema not an integer
      {R"({"schema":1,"entries":[{"spelling":"a","source":"Manual"}]})", false},  // source outside the raw values
      {R"({"schema":1,"entries":[{"spelling":"a","source":"manual","extra":3}]})", true},
      {R"({"schema":1,"entries":[{"spelling":"a","source":"manual","weight":null}]})", true},
      {R"({"schema":1,"entries":[{"spelling":"a","source":"manual","added":"2025-01-01T00:00:00.5Z"}]})", false},
      {R"({"schema":1,"entries":[{"spelling":"a","source":"manual","dictated":{"d":1.5}}]})", false},
      {R"({"schema":1,"entries":[{"spelling":"a","source":"manual","swipe":"yes"}]})", false},
      {R"({"schema":1,"entries":[],"removed":[{"spelling":"a"}]})", false},  // tombstone without "at"
      {R"({"schema":1,"entries":[],"removed":[]})", true},
      {"", false},
      {"{", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PersonalVocabulary::decode(c.text).has_value(), c.loads) << c.text;

  auto seven = PersonalVocabulary::decode(R"({"schema":7,"entries":[{"spelling":"a","source":"typing","extra":1}],"removed":[]})");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->schema, 7);
  ASSERT_TRUE(seven->removed);  // a decoded empty list stays until add
  const std::string back = *seven->encoded();
  EXPECT_NE(back.find("\"schema\": 7"), std::string::npos) << back;
  EXPECT_EQ(back.find("extra"), std::string::npos) << back;
  EXPECT_NE(back.find("\"removed\": []"), std::string::npos) << back;
}

TEST(PersonalVocabularyEdits, AddReplacesTheWordAndDropsItsTombstones) {
  const Date now = at("2025-06-01T12:00:00Z");
  PersonalVocabulary document({Entry{.spelling = "Kafka", .weight = 2, .dictated = {{{"d", 3}}}}, Entry{.spelling = "Rust"}},
                              std::vector<Tombstone>{{"KAFKA", at("2025-05-01T00:00:00Z")}});
  document.add(Entry{.spelling = "kafka"}, now);
  ASSERT_EQ(document.entries.size(), 2u);
  EXPECT_EQ(document.entries[0].spelling, "Rust");
  EXPECT_EQ(document.entries[1], (Entry{.spelling = "kafka", .added = now}));
  EXPECT_FALSE(document.removed);  // the last tombstone went: no "removed" member at all

  const Date own = at("2020-01-01T00:00:00Z");
  document.add(Entry{.spelling = "Go", .added = own}, now);
  EXPECT_EQ(document.entries.back().added, own);

  EXPECT_FALSE(document.remove("Zig", now));  // not listed: false, and still a tombstone
  EXPECT_TRUE(document.remove("kafka", now));
  EXPECT_TRUE(document.remove("Kafka", now + std::chrono::seconds(5)) == false);
  ASSERT_TRUE(document.removed);
  ASSERT_EQ(document.removed->size(), 2u);
  EXPECT_EQ(document.removed->back(), (Tombstone{"Kafka", now + std::chrono::seconds(5)}));
  EXPECT_TRUE(document.contains("ZIG") == false);
  EXPECT_TRUE(document.contains("go"));
}

TEST(PersonalVocabularyEdits, WordIdentity) {
  EXPECT_EQ(wordKey("KAFKA"), wordKey("Kafka"));
  EXPECT_NE(wordKey("Kafka "), wordKey("Kafka"));
  EXPECT_NE(wordKey("Muller"), wordKey("Müller"));
  EXPECT_EQ(wordKey("Caf\u00e9"), wordKey("CAFE\u0301"));  // precomposed and decomposed é
  EXPECT_EQ(wordKey("\u0130stanbul"), wordKey("i\u0307stanbul"));  // root locale, not Turkish
  EXPECT_TRUE((Entry{.spelling = "Caf\u00e9"}) == (Entry{.spelling = "Cafe\u0301"}));
}

TEST(PersonalVocabularyCounting, CountsWholeWordsCaseInsensitively) {
  struct Case {
    std::vector<std::string> spellings;
    const char* text;
    std::vector<std::int64_t> counts;  // per spelling
  };
  const Case cases[] = {
      {{"Kafka"}, "I use kafka and Kafka's API, not Kafkaesque prose.", {2}},
      {{"Node.js"}, "I deploy Node.js daily", {1}},
      {{"Node.js"}, "I deploy Nodexjs daily", {0}},
      {{"New York"}, "New  York", {0}},
      {{"New York", "York"}, "New York", {1, 1}},
      {{" \t\n"}, "   ", {0}},
      {{"  Kafka "}, "kafka", {1}},
      {{"caf\u00e9"}, "Caf\u00e9 and CAF\u00c9", {2}},
      {{"caf\u00e9"}, "cafe\u0301 CAFE\u0301", {2}},
      {{"cafe"}, "cafe\u0301", {0}},
      {{"Muller"}, "M\u00fcller Muller", {1}},
      {{"C++"}, "I write C++ and C", {1}},
      {{"a(b"}, "a(b a(b", {2}},
      {{"x"}, "", {0}},
      {{"aa"}, "aaa aa", {1}},          // a match whose edges fail is looked for again further on
      {{"Go"}, "go2 \u00e9go Go!", {1}},  // numbers and accented letters are word characters
      {{"ß"}, "SS ß", {2}},            // ICU's case-insensitive matching folds ß to ss
  };
  for (const Case& c : cases) {
    PersonalVocabulary document;
    for (const auto& spelling : c.spellings) document.entries.push_back(Entry{.spelling = spelling});
    const auto counted = document.countDictation(c.text, "dev");
    std::size_t next = 0;
    for (std::size_t i = 0; i < c.spellings.size(); ++i) {
      const auto& entry = document.entries[i];
      if (c.counts[i] == 0) {
        EXPECT_FALSE(entry.dictated) << c.text;
        continue;
      }
      ASSERT_LT(next, counted.size()) << c.text;
      EXPECT_EQ(counted[next], std::pair(c.spellings[i], c.counts[i])) << c.text;  // the stored spelling
      ++next;
      EXPECT_EQ(entry.dictatedTotal(), c.counts[i]) << c.text;
    }
    EXPECT_EQ(next, counted.size()) << c.text;
  }
}

TEST(PersonalVocabularyCounting, AddsToTheGivenDeviceOnly) {
  PersonalVocabulary document({Entry{.spelling = "Kafka", .dictated = {{{"other", 5}}}}}, std::nullopt);
  document.countDictation("Kafka Kafka", "mine");
  document.countDictation("Kafka", "mine");
  EXPECT_EQ(document.entries[0].dictated, (std::map<std::string, std::int64_t>{{"mine", 3}, {"other", 5}}));
  EXPECT_EQ(document.entries[0].dictatedTotal(), 8);
}

TEST(PersonalVocabularySubset, ForLanguage) {
  PersonalVocabulary document({Entry{.spelling = "all"}, Entry{.spelling = "none", .languages = std::vector<std::string>{}},
                               Entry{.spelling = "en", .languages = std::vector<std::string>{"de", "en"}},
                               Entry{.spelling = "us", .languages = std::vector<std::string>{"en-US"}}},
                              std::vector<Tombstone>{{"x", Date{}}});
  const auto subset = document.forLanguage("en");
  ASSERT_EQ(subset.entries.size(), 2u);
  EXPECT_EQ(subset.entries[0].spelling, "all");
  EXPECT_EQ(subset.entries[1].spelling, "en");
  EXPECT_FALSE(subset.removed);
}

TEST(VocabularyDeviceTest, KeepsAnExistingFileAndMakesAStableId) {
  platform::testing::TempFolder folder("vocabulary-device");
  const auto held = folder.path() / "held.txt";
  std::ofstream(held) << "abc";
  EXPECT_EQ(VocabularyDevice::id(held), "abc");
  EXPECT_EQ(*platform::readFileText(held, platform::file_limits::table), "abc");

  const auto lined = folder.path() / "lined.txt";
  std::ofstream(lined) << "0123456789ab\n";
  EXPECT_EQ(VocabularyDevice::id(lined), "0123456789ab");

  const auto fresh = folder.path() / "Library" / "vocabulary-device-id.txt";
  const std::string id = VocabularyDevice::id(fresh);
  ASSERT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(*platform::readFileText(fresh, platform::file_limits::table), id);  // no line end
  EXPECT_EQ(VocabularyDevice::id(fresh), id);
}

}  // namespace
}  // namespace tamsel::engine::vocabulary
