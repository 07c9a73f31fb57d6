#include "platform/testing/build_paths.h"
#include "tools/simdesk_drive/field_history.h"

#include <gtest/gtest.h>

namespace tamsel::tools {
namespace {

const std::filesystem::path histories = std::filesystem::path(platform::testing::sourcePath("tools/simdesk_drive/tests/histories"));
constexpr std::string_view expected = "hello world";

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Recorded histories: one that passes, and the three ways a dictation's text can go wrong.
TEST(FieldHistoryCheck, RecordedHistoriesPassOnlyWhenTheTextWasShownThenCommittedOnce) {
  struct Case {
    const char* file;
    std::vector<std::string> failures;
  };
  const Case cases[] = {
      {"passing.jsonl", {}},
      {"doubled.jsonl",
       {"the field holds \"hello worldhello world\", not exactly \"hello world\"", "the text \"hello world\" is there 2 times"}},
      {"missing.jsonl",
       {"the field holds \"\", not exactly \"hello world\"", "the text \"hello world\" is missing",
        "the text was never committed: no change after the key-down left the field unmarked holding \"\""}},
      {"unmarked.jsonl", {"the text was committed without ever being shown as marked text after the key-down"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto history = readFieldHistory(histories / c.file);
    ASSERT_TRUE(history) << history.error().description();
    auto verdict = checkFieldHistory(*history, expected);
    EXPECT_EQ(verdict.failures, c.failures) << joined(verdict.failures);
    EXPECT_EQ(verdict.passed(), c.failures.empty());
  }
}

FieldHistoryEntry change(std::int64_t revision, double time, std::string value, platform::sim::TextRange marked = {}) {
  return {.kind = FieldHistoryEntry::Kind::change, .time = time, .revision = revision, .value = std::move(value),
          .marked = marked};
}
const FieldHistoryEntry keyDown{.kind = FieldHistoryEntry::Kind::keyDown, .time = 10, .swallowed = true};

TEST(FieldHistoryCheck, EndStatesThatAreNotExactlyTheTextOnceAreNamed) {
  struct Case {
    const char* name;
    std::vector<FieldHistoryEntry> history;
    std::vector<std::string> failures;
  };
  const Case cases[] = {
      {"a part twice",
       {keyDown, change(1, 11, "hello", {0, 5}), change(2, 12, "hello hello world")},
       {"the field holds \"hello hello world\", not exactly \"hello world\"",
        "the part \"hello\" is there 2 times, not 1"}},
      {"a stray space", {keyDown, change(1, 11, "hello world", {0, 11}), change(2, 12, " hello world")},
       {"the field holds \" hello world\", not exactly \"hello world\"", "the field has a stray space"}},
      {"a placeholder left",
       {keyDown, change(1, 11, "hello world⬢", {0, 12}), change(2, 12, "hello world⬢")},
       {"the field holds \"hello world⬢\", not exactly \"hello world\"", "a geometry placeholder \"⬢\" is left in the field"}},
      {"still marked", {keyDown, change(1, 11, "hello world", {0, 11})},
       {"the field still has a marked range 0+11 (\"hello world\")",
        "the text was never committed: no change after the key-down left the field unmarked holding \"hello world\""}},
      {"only the placeholder was marked", {keyDown, change(1, 11, "⬢", {0, 1}), change(2, 12, "hello world")},
       {"the text was committed without ever being shown as marked text after the key-down"}},
      {"marked only before the key-down",
       {change(1, 9, "hello", {0, 5}), keyDown, change(2, 12, "hello world")},
       {"the text was committed without ever being shown as marked text after the key-down"}},
      {"no key-down", {change(1, 11, "hello world", {0, 11}), change(2, 12, "hello world")},
       {"no key-down of the dictation key was recorded"}},
      // Notices that crossed on the way: the revisions give the order.
      {"out of order", {keyDown, change(2, 12, "hello world"), change(1, 11, "hello world", {0, 11})}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto verdict = checkFieldHistory(c.history, expected);
    EXPECT_EQ(verdict.failures, c.failures) << joined(verdict.failures);
  }
}

TEST(FieldHistoryLines, EntriesReadBackAndMalformedLinesAreNamed) {
  const std::vector<FieldHistoryEntry> entries = {
      keyDown, change(3, 11.25, "héllo ⬢", {6, 1}),
      {.kind = FieldHistoryEntry::Kind::keyUp, .time = 12},
      {.kind = FieldHistoryEntry::Kind::final, .time = 13, .value = "héllo", .selection = {5, 0}}};
  std::string text;
  for (const auto& entry : entries) text += fieldHistoryLine(entry) + "\n";
  auto read = parseFieldHistory(text);
  ASSERT_TRUE(read) << read.error().description();
  EXPECT_EQ(*read, entries);

  struct Bad {
    std::string text;
    std::string error;
  };
  const Bad bad[] = {
      {"\n{\"kind\":\"keyDown\",\"swallowed\":true}\n", "field history line 2: field \"time\": missing"},
      {"{\"kind\":\"press\",\"time\":1}", "field history line 1: unknown kind \"press\""},
      {"[1]", "field history line 1: not an object"},
      {"{\"kind\":\"change\",\"time\":1,\"revision\":1,\"value\":7,\"selection\":{\"location\":0,\"length\":0},"
       "\"marked\":{\"location\":0,\"length\":0}}",
       "field history line 1: field \"value\": expected a string"},
  };
  for (const auto& b : bad) {
    auto parsed = parseFieldHistory(b.text);
    ASSERT_FALSE(parsed) << b.text;
    EXPECT_EQ(parsed.error().description(), b.error);
  }
}

}  // namespace
}  // namespace tamsel::tools
