#include "app/coordination/stable_word_freezer.h"

#include <gtest/gtest.h>

namespace tamsel::app::coordination {
namespace {

using capture::LiveText;

struct FreezeStep {
  double at;
  LiveText in;
  LiveText out;
  std::vector<std::string> frozen;
};

TEST(StableWordFreezerTest, LeadingWordsFreezeOnceStableForHalfASecond) {
  const struct {
    std::string name;
    std::vector<FreezeStep> steps;
  } cases[] = {
      {"the worked example",
       {{0.0, {"hello", 0}, {"hello", 0}, {}},
        {0.3, {"hello world", 0}, {"hello world", 0}, {}},
        {0.6, {"hello world how", 0}, {"hello world how", 6}, {"hello"}},
        {0.9, {"hello world how are", 0}, {"hello world how are", 12}, {"hello", "world"}}}},
      {"one word never freezes", {{0.0, {"hello", 0}, {"hello", 0}, {}}, {2.0, {"hello", 3}, {"hello", 3}, {}}}},
      {"a changed frozen word is replaced and its count dropped",
       {{0.0, {"we are", 0}, {"we are", 0}, {}},
        {0.6, {"we are here", 0}, {"we are here", 7}, {"we", "are"}},
        {1.2, {"we are here now", 0}, {"we are here now", 12}, {"we", "are", "here"}},
        {1.3, {"wee are hear now", 9}, {"we are here now", 12}, {"we", "are", "here"}}}},
      {"a shrunken text keeps the frozen words without a trailing space",
       {{0.0, {"we are", 0}, {"we are", 0}, {}},
        {0.5, {"we are going", 0}, {"we are going", 7}, {"we", "are"}},
        {1.0, {"we are going", 0}, {"we are going", 7}, {"we", "are"}},
        {1.1, {"we", 0}, {"we are", 6}, {"we", "are"}},
        {1.2, {"we were here", 0}, {"we are here", 7}, {"we", "are"}}}},
      {"UTF-16 units: a word outside the Basic Multilingual Plane counts two per character",
       {{0.0, {"\xF0\x9F\x98\x80\xC3\xA9 ok", 0}, {"\xF0\x9F\x98\x80\xC3\xA9 ok", 0}, {}},
        {0.5, {"\xF0\x9F\x98\x80\xC3\xA9 ok go", 0}, {"\xF0\x9F\x98\x80\xC3\xA9 ok go", 7}, {"\xF0\x9F\x98\x80\xC3\xA9", "ok"}}}},
      {"an incoming count larger than the freezer's is carried",
       {{0.0, {"a b", 0}, {"a b", 0}, {}}, {0.5, {"a b c", 5}, {"a b c", 5}, {"a", "b"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StableWordFreezer freezer(0.5);
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.at);
      EXPECT_EQ(freezer.apply(step.in, step.at), step.out);
      EXPECT_EQ(freezer.frozenWords(), step.frozen);
    }
  }
}

TEST(StableWordFreezerTest, AlignedForcesTheFrozenWords) {
  StableWordFreezer freezer(0.5);
  EXPECT_EQ(freezer.aligned("  two  spaces "), "  two  spaces ") << "nothing frozen: untouched";
  freezer.apply({"we are", 0}, 0);
  freezer.apply({"we are here", 0}, 0.5);
  freezer.apply({"we are here", 0}, 1.0);
  ASSERT_EQ(freezer.frozenWords(), (std::vector<std::string>{"we", "are"}));
  EXPECT_EQ(freezer.aligned("we"), "we are");
  EXPECT_EQ(freezer.aligned("we were  here"), "we are here");
  EXPECT_EQ(freezer.aligned("we  are here\tnow"), "we are here\tnow") << "a tab stays inside a word";
}

}  // namespace
}  // namespace tamsel::app::coordination
