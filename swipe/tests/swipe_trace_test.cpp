#include "swipe/swipe_trace.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "swipe/tests/pack_fixture.h"

namespace tamsel::swipe {
namespace {

SwipeTrace minimalTrace() {
  SwipeTrace trace;
  trace.id = "t1";
  trace.target = "hello";
  trace.language = "en";
  trace.layout = LayoutName::azerty;
  trace.orientation = Orientation::landscape;
  trace.width = 724.1f;
  trace.source = TraceSource::device;
  trace.points = {{0.1f, 20.3f, 0.0}, {10.7f, 21.9f, 1.0 / 3.0}};
  return trace;
}

SwipeTrace fullTrace() {
  SwipeTrace trace = minimalTrace();
  trace.previous = "say";
  trace.set = "bench/2026";
  trace.device = "lab/phone 3";
  using namespace std::chrono;
  trace.recordedAt = TraceDate{sys_days{2026y / 12 / 19} + hours{15} + minutes{4} + seconds{5}};
  SplitMix64 random(4);
  trace.synth = SynthStyle::random(random);
  trace.languages = std::vector<float>{0.7f, 0.3f};
  trace.context = std::vector<std::string>{"i", "say"};
  trace.schema = 7;
  return trace;
}

// The record's keys, checked to stand in the text in that (ascending) order.
std::vector<std::string> keysOf(const std::string& line) {
  const auto json = nlohmann::json::parse(line);
  std::vector<std::string> keys;
  std::size_t previous = 0;
  for (const auto& [key, value] : json.items()) {
    const std::size_t at = line.find("\"" + key + "\":");
    EXPECT_GT(at, previous) << key;
    previous = at;
    keys.push_back(key);
  }
  return keys;
}

TEST(TraceIO, KeysInOrderOptionalsLeftOutSlashesBare) {
  const auto minimal = TraceIO::jsonl({minimalTrace()});
  ASSERT_TRUE(minimal.has_value());
  ASSERT_EQ(minimal->back(), '\n');
  const std::string line = minimal->substr(0, minimal->size() - 1);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(line.find("null"), std::string::npos);
  EXPECT_EQ(keysOf(line), (std::vector<std::string>{"id", "language", "layout", "orientation", "points", "schema",
                                                    "source", "target", "width"}));
  EXPECT_NE(line.find(R"("points":[{"t":0,"x":0.1,"y":20.3},)"), std::string::npos) << line;

  const auto full = TraceIO::jsonl({fullTrace()});
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(keysOf(*full), (std::vector<std::string>{"context", "device", "id", "language", "languages", "layout",
                                                     "orientation", "points", "previous", "recordedAt", "schema", "set",
                                                     "source", "synth", "target", "width"}));
  // Keys are written in ascending order in the text itself, nested objects too.
  EXPECT_LT(full->find("\"context\""), full->find("\"device\""));
  EXPECT_LT(full->find("\"aimSigma\""), full->find("\"biasX\""));
  EXPECT_NE(full->find(R"("device":"lab/phone 3")"), std::string::npos);
  EXPECT_NE(full->find(R"("recordedAt":"2026-12-19T15:04:05Z")"), std::string::npos);
  EXPECT_EQ(TraceIO::jsonl({})->size(), 0u);
}

TEST(TraceIO, RoundTripKeepsEveryFieldInItsWidth) {
  testing::PackLists lists;
  const std::vector<SwipeTrace> traces{fullTrace(), minimalTrace()};
  const auto path = testing::writeText(lists.folder() / "traces.jsonl", TraceIO::jsonl(traces).value());
  auto back = TraceIO::read(path);
  ASSERT_TRUE(back.has_value()) << back.error().description();
  EXPECT_EQ(*back, traces);
  EXPECT_EQ((*back)[0].points[1].t, 1.0 / 3.0);
  EXPECT_EQ((*back)[0].schema, 7);

  // No final line feed, CRLF line ends, blank lines: the same records.
  auto text = TraceIO::jsonl(traces).value();
  text.pop_back();
  EXPECT_EQ(TraceIO::parse(text).value(), traces);
  std::string crlf;
  const std::string lf = TraceIO::jsonl(traces).value();
  for (const char c : lf) crlf += c == '\n' ? std::string("\r\n\n\n") : std::string(1, c);
  EXPECT_EQ(TraceIO::parse(crlf).value(), traces);
  EXPECT_TRUE(TraceIO::parse("").value().empty());
  EXPECT_TRUE(TraceIO::parse("\n\n").value().empty());
  EXPECT_FALSE(TraceIO::read(lists.folder() / "missing.jsonl").has_value());
}

TEST(TraceIO, RecordsThatBreakTheFormFailTheRead) {
  const auto line = nlohmann::json::parse(TraceIO::jsonl({minimalTrace()}).value());
  const auto with = [&](const char* key, nlohmann::json value) {
    auto json = line;
    if (value.is_discarded()) {
      json.erase(key);
    } else {
      json[key] = value;
    }
    return json.dump();
  };
  const auto erased = nlohmann::json(nlohmann::json::value_t::discarded);
  auto unknown = TraceIO::parse(with("unknownKey", 5));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->front(), minimalTrace());
  auto nullPrevious = TraceIO::parse(with("previous", nullptr));
  ASSERT_TRUE(nullPrevious.has_value());
  EXPECT_FALSE(nullPrevious->front().previous);
  EXPECT_EQ(TraceIO::parse(with("schema", 7)).value().front().schema, 7);
  const std::pair<std::string, std::string> failing[] = {
      {"schema missing", with("schema", erased)},
      {"points missing", with("points", erased)},
      {"width null", with("width", nullptr)},
      {"source Device", with("source", "Device")},
      {"layout QWERTY", with("layout", "QWERTY")},
      {"recordedAt fraction", with("recordedAt", "2026-12-19T15:04:05.250Z")},
      {"recordedAt not a date", with("recordedAt", "2026-02-30T15:04:05Z")},
      {"recordedAt lower case", with("recordedAt", "2026-12-19t15:04:05z")},
      {"recordedAt with an offset", with("recordedAt", "2026-12-19T15:04:05+00:00")},
      {"recordedAt a leap second", with("recordedAt", "2016-12-31T23:59:60Z")},
      {"recordedAt a signed year", with("recordedAt", "+026-12-19T15:04:05Z")},
      {"point without t", with("points", nlohmann::json::parse(R"([{"x":1,"y":2}])"))},
      {"a blank line of spaces", "  "},
      {"a line of a carriage return", "\r"},
      {"an array of records", "[" + line.dump() + "]"},
  };
  for (const auto& [what, text] : failing) {
    auto traces = TraceIO::parse(line.dump() + "\n" + text + "\n");
    ASSERT_FALSE(traces.has_value()) << what;
    EXPECT_EQ(traces.error().record, 1u) << what;
  }
}

TEST(TraceIO, NonFiniteNumbersCannotBeWritten) {
  SwipeTrace trace = minimalTrace();
  trace.points[0].x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(TraceIO::jsonl({minimalTrace(), trace}).has_value());
  trace = minimalTrace();
  trace.languages = std::vector<float>{std::numeric_limits<float>::infinity()};
  EXPECT_FALSE(TraceIO::jsonl({trace}).has_value());
}

TEST(TraceDate, WholeSecondsFromAnyTime) {
  using namespace std::chrono;
  const auto time =
      system_clock::time_point{sys_days{2001y / 2 / 3}} + hours{4} + minutes{5} + seconds{6} + milliseconds{999};
  EXPECT_EQ(TraceDate::of(time).toJSON().get<std::string>(), "2001-02-03T04:05:06Z");
}

}  // namespace
}  // namespace tamsel::swipe
