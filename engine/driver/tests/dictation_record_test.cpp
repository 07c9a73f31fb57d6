#include "engine/driver/dictation_record.h"

#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

using Kind = DictationRecord::Kind;

std::string lineOf(const DictationRecord& record) {
  auto line = record.line();
  EXPECT_TRUE(line.has_value());
  return line.value_or("");
}

TEST(DictationRecordTest, LinesAreSortedCompactAndLeaveAbsentMembersOut) {
  DictationRecord end(Kind::end, 2.25);
  end.audio = 1.5;
  DictationRecord kept(Kind::kept, 31.0);
  kept.after = 30;
  DictationRecord session(Kind::session, 0);
  session.route = "macos";
  session.adapter = "/home/u/mods/a.safetensors";
  session.leftContextGenerator = "/opt/gen";
  session.liveSpeed = 1.5f;
  session.draftHead = false;
  DictationRecord pulse(Kind::pulse, 0.1);
  pulse.tokens = std::vector<int32_t>{151644, -1};
  pulse.appends = std::vector<int64_t>{100, 200};
  pulse.liveSpeed = 1.1f;  // a float keeps its own shortest digits, not the double's

  const struct {
    const DictationRecord& record;
    std::string line;
  } cases[] = {
      {end, R"({"audio":1.5,"kind":"end","t":2.25})"},
      {kept, R"({"after":30,"kind":"kept","t":31})"},
      {session,
       R"({"adapter":"/home/u/mods/a.safetensors","draftHead":false,"kind":"session",)"
       R"("leftContextGenerator":"/opt/gen","liveSpeed":1.5,"route":"macos","t":0})"},
      {pulse, R"({"appends":[100,200],"kind":"pulse","liveSpeed":1.1,"t":0.1,"tokens":[151644,-1]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(lineOf(c.record), c.line);
}

TEST(DictationRecordTest, NonFiniteNumbersFailInsteadOfWritingNull) {
  DictationRecord record(Kind::pulse, 1);
  record.pulseSeconds = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(record.line().has_value());
  DictationRecord infinite(Kind::end, std::numeric_limits<double>::infinity());
  EXPECT_FALSE(infinite.line().has_value());
  DictationRecord speed(Kind::session, 0);
  speed.liveSpeed = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(speed.line().has_value());
}

TEST(DictationRecordTest, EveryFieldReadsBackAndUnknownMembersAreIgnored) {
  DictationPulse p{.final = true, .audioSamples = 24000, .tokens = {1, 2, 3}, .raw = "a/b", .transcript = "ab",
                   .detectedLanguage = "English", .languageSource = "detected", .pulse = 4,
                   .pulseSeconds = 0.123456789012345, .rewind = 2, .stop = "eos"};
  DictationRecord record = DictationRecord::of(p, 1.0 / 3.0);
  EXPECT_EQ(record.kind, Kind::final);
  EXPECT_EQ(record.audio, 1.5);
  DictationPolicies policies{.encoderPolicy = "e", .decodePolicy = "d"};
  policies.pack = "tiny";
  policies.liveSpeed = 1.1f;
  policies.pauseRowsFloorMs = 80;
  policies.languages = std::vector<std::string>{"English", "German"};
  policies.historyAudio = std::vector<float>{0.5f};  // a file, never a member
  record.setPolicies(policies);
  record.kept = true;
  record.appends = std::vector<int64_t>{1};
  EXPECT_FALSE(record.historyAudio.has_value());

  auto back = DictationRecord::parse(lineOf(record));
  ASSERT_TRUE(back.has_value()) << back.error().description();
  EXPECT_EQ(*back, record);

  auto extra = DictationRecord::parse(R"({"kind":"mailbox","t":1,"sid":7,"future":{"x":[1]}})");
  ASSERT_TRUE(extra.has_value());
  EXPECT_EQ(extra->sid, 7);
  EXPECT_FALSE(extra->audio.has_value());
}

TEST(DictationRecordTest, RefusesUnknownKindsAndMissingRequiredMembers) {
  for (const char* line : {R"({"kind":"Pulse","t":1})", R"({"kind":"start","t":1})", R"({"kind":"end"})",
                           R"({"t":1})", R"({"kind":"end","t":"1"})", "not json"}) {
    EXPECT_FALSE(DictationRecord::parse(line).has_value()) << line;
  }
  for (const char* kind : {"session", "mailbox", "pulse", "remote", "final", "end", "inserted", "kept"}) {
    auto record = DictationRecord::parse(std::string(R"({"kind":")") + kind + R"(","t":0})");
    ASSERT_TRUE(record.has_value()) << kind;
    EXPECT_EQ(protocol::name(record->kind), kind);
  }
}

TEST(DictationRecordTest, JqSortedCompactOutputIsTheSameBytes) {
  DictationRecord inserted(Kind::inserted, 12);
  inserted.text = "über \"quoted\" a/b\ttab";
  inserted.submitted = true;
  inserted.app = "org.gnome.TextEditor";
  inserted.mode = "commit";
  inserted.appends = std::vector<int64_t>{0, 16000};
  DictationRecord session(Kind::session, 0);
  session.vocabulary = std::vector<std::string>{"Tamsel", "ß"};
  session.adapter = "/a/b/c";
  session.pulseMs = 1000;
  session.draftHead = true;
  const std::string lines = lineOf(inserted) + "\n" + lineOf(session) + "\n";

  platform::testing::TempFolder folder("dictrec-jq");
  const auto file = folder.path() / "events.jsonl";
  std::ofstream(file) << lines;
  if (!std::filesystem::exists("/usr/bin/jq")) GTEST_SKIP() << "jq is not installed";
  auto jq = platform::testing::runProgram({"/usr/bin/jq", "-c", "-S", ".", file.string()});
  ASSERT_EQ(jq.status, 0);
  EXPECT_EQ(jq.output, lines);
}

}  // namespace
}  // namespace tamsel::engine
