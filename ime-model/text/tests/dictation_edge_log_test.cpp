#include "ime-model/text/dictation_edge_log.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tamsel::ime_model {
namespace {

using DictationEdges::Source;
using std::nullopt;

TEST(DictationEdgeLog, StartRecords) {
  const auto rule = DictationEdgeLog::start("7F3A2C1B", "I said to the ", "Meeting",
                                            {true, Source::rule, nullopt, true, nullopt});
  EXPECT_EQ(rule.line(),
            "\U0001F521 CASING start {\"before\":\"I said to the \",\"by\":\"rule\",\"decision\":\"lower\",\"edge\":"
            "\"start\",\"head\":\"Meeting\",\"route\":\"7F3A2C1B\",\"rule\":\"lower\"}");
  const auto guarded = DictationEdgeLog::start("r", "", "Hello", {false, Source::guarded, nullopt, true, "field start"});
  EXPECT_EQ(guarded.line(),
            "\U0001F521 CASING start {\"before\":\"\",\"by\":\"guarded\",\"decision\":\"keep\",\"edge\":\"start\","
            "\"guard\":\"field start\",\"head\":\"Hello\",\"route\":\"r\",\"rule\":\"lower\"}");
  const auto model = DictationEdgeLog::start("r", "a ", "B", {true, Source::model, 0.65f, false, nullopt});
  EXPECT_EQ(model.decision, "lower");
  EXPECT_NE(model.line().find("\"p_keep\":0.65,"), std::string::npos) << model.line();
}

TEST(DictationEdgeLog, EndRecords) {
  const auto none = DictationEdgeLog::end("r", "b", "Thanks", "a", {false, Source::guarded, nullopt, false, nullopt, "no final mark"}, false);
  EXPECT_EQ(none.line(),
            "\U0001F521 CASING end {\"after\":\"a\",\"before\":\"b\",\"by\":\"guarded\",\"decision\":\"-\",\"edge\":"
            "\"end\",\"guard\":\"no final mark\",\"route\":\"r\",\"rule\":\"-\",\"text\":\"Thanks\"}");
  const DictationEdges::End dropping{true, Source::model, std::vector<float>{0.7f, 0.2f, 0.1f}, true, ".", nullopt};
  const auto model = DictationEdgeLog::end("r", "", "Hi.", " and", dropping, false);
  EXPECT_EQ(model.decision, "none");
  EXPECT_EQ(model.rule, "none");
  const std::string line = model.line();
  EXPECT_NE(line.find("\"p\":[0.7,0.2,0.1]"), std::string::npos) << line;
  EXPECT_EQ(line.find("p_keep"), std::string::npos);
  const auto kept = DictationEdgeLog::end("r", "", "Hi.", " and", dropping, true);
  EXPECT_EQ(kept.decision, ".");
  EXPECT_EQ(kept.guardReason, "the mark is already real text");
  const auto keptGuarded = DictationEdgeLog::end(
      "r", "", "Hi.", "", {false, Source::guarded, nullopt, false, ".", "nothing after the caret"}, true);
  EXPECT_EQ(keptGuarded.guardReason, "the mark is already real text");
}

TEST(DictationEdgeLog, EscapingAndUnencodableNumbers) {
  const auto record = DictationEdgeLog::start("r", "a/b \"c\"\nd", "\u00C9t\u00E9 \xFF", {false, Source::rule, nullopt, false, nullopt});
  const std::string line = record.line();
  EXPECT_NE(line.find(R"("before":"a/b \"c\"\nd")"), std::string::npos) << line;
  EXPECT_NE(line.find("\"head\":\"\u00C9t\u00E9 \uFFFD\""), std::string::npos) << line;  // invalid UTF-8 → U+FFFD
  const auto nan = DictationEdgeLog::start("r", "", "B", {false, Source::model, std::nanf(""), false, nullopt});
  EXPECT_EQ(nan.line(), "\U0001F521 CASING start {}");
  const DictationEdges::End infinite{false, Source::model, std::vector<float>{std::numeric_limits<float>::infinity()},
                                     false, ".", nullopt};
  EXPECT_EQ(DictationEdgeLog::end("r", "", "x.", "y", infinite, false).line(), "\U0001F521 CASING end {}");
}

}  // namespace
}  // namespace tamsel::ime_model
