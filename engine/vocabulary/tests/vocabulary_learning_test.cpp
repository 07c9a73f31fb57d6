// The learning record: runs of picks, the 60-day window at its edges, expiry and the encoded form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/vocabulary/vocabulary_learning.h"

namespace tamsel::engine::vocabulary {
namespace {

using Pick = VocabularyLearning::Pick;
const Date day0 = *parseDate("2025-01-01T00:00:00Z");
Date day(double d) { return day0 + std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(d * 86'400)); }
Date plusSeconds(Date date, int s) { return date + std::chrono::seconds(s); }

TEST(VocabularyLearningTest, PicksWithinTheWindowLearnTheWord) {
  VocabularyLearning record;
  EXPECT_EQ(record.pick("kafka", day(0)), (Pick{1, false}));
  EXPECT_EQ(record.pick("Kafka", day(59)), (Pick{2, false}));
  EXPECT_EQ(record.pending.at("kafka").spelling, "Kafka");  // the latest pick's spelling
  EXPECT_EQ(record.pick("KAFKA", day(118)), (Pick{3, true}));
  EXPECT_FALSE(record.pending.contains("kafka"));
  EXPECT_EQ(record.used.at("kafka"), day(118));
  // A learned word picked again starts a new run and stays learned.
  EXPECT_EQ(record.pick("kafka", day(119)), (Pick{1, false}));
  EXPECT_TRUE(record.used.contains("kafka") && record.pending.contains("kafka"));
}

TEST(VocabularyLearningTest, TheWindowsEdges) {
  VocabularyLearning record;
  record.pick("a", day(0));
  EXPECT_EQ(record.pick("a", day(60)), (Pick{2, false}));  // exactly 60 days keeps the run
  EXPECT_EQ(record.pick("a", plusSeconds(day(120), 1)), (Pick{1, false}));
  record.pick("b", day(0));
  EXPECT_EQ(record.pick("b", day(61)), (Pick{1, false}));

  VocabularyLearning expiring;
  expiring.pick("p", day(0));
  EXPECT_TRUE(expiring.expire(day(60)).empty());
  EXPECT_TRUE(expiring.pending.contains("p"));
  EXPECT_TRUE(expiring.expire(plusSeconds(day(60), 1)).empty());  // a pending word is never returned
  EXPECT_FALSE(expiring.pending.contains("p"));

  expiring.used = {{"old", day(0)}, {"recent", day(1.5)}};
  expiring.touch("Recent", day(2));
  expiring.touch("p", day(2));  // neither learned nor pending: nothing
  EXPECT_EQ(expiring.expire(plusSeconds(day(60), 1)), std::vector<std::string>{"old"});
  EXPECT_EQ(expiring.used, (std::map<std::string, Date>{{"recent", day(2)}}));
}

TEST(VocabularyLearningTest, EncodedForm) {
  VocabularyLearning record;
  record.pick("Kafka", day(0));
  record.used["go"] = day(1);
  const auto back = VocabularyLearning::decode(record.encoded());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, record);

  nlohmann::json old = record.encoded();
  old["schema"] = 1;
  auto fromOld = VocabularyLearning::decode(old);
  ASSERT_TRUE(fromOld);
  EXPECT_TRUE(fromOld->pending.empty());
  EXPECT_EQ(fromOld->used, record.used);
  EXPECT_EQ(fromOld->encoded()["schema"], 2);
  old.erase("schema");
  EXPECT_TRUE(VocabularyLearning::decode(old)->pending.empty());

  nlohmann::json broken = record.encoded();
  broken["pending"]["kafka"].erase("count");
  EXPECT_FALSE(VocabularyLearning::decode(broken));
}

}  // namespace
}  // namespace tamsel::engine::vocabulary
