// The voiced vocabulary store over a temporary root: the record's life through keep and clearLast,
// the rendered clip's loudness, the WAV files (read back by soxi), the history's order and its cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/vocabulary/voice/tests/file_size_limit.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/audio/wav_file.h"
#include "platform/base/file.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::vocabulary {
namespace {

namespace fs = std::filesystem;

std::vector<float> tone(std::size_t count, float amplitude) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = amplitude * std::sin(0.05f * static_cast<float>(i));
  return samples;
}

std::string output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

class VocabularyVoiceTest : public ::testing::Test {
 protected:
  // A take file of 0.5 s in the word's folder, and its take.
  WordTake take(const std::string& spelling, const std::string& id, WordTake::Source source = WordTake::Source::recorded) {
    fs::create_directories(store_.dir(spelling));
    const WordTake made{.id = id, .source = source, .file = WordTake::fileName(id), .start = 800, .end = 7200,
                        .synthesis = source == WordTake::Source::clone ? std::optional<std::int64_t>(6) : std::nullopt};
    EXPECT_TRUE(VocabularyVoice::writeWAV(tone(8000, 0.3f), store_.dir(spelling) / made.file));
    return made;
  }
  bool hasFile(const std::string& spelling, const WordTake& take) const {
    return fs::exists(store_.dir(spelling) / take.file);
  }

  platform::testing::TempFolder folder_{"vocabulary-voice"};
  std::vector<std::string> lines_;
  VocabularyVoice store_{{.root = folder_.path() / "vocabulary-voice",
                          .log = [this](const std::string& line) { lines_.push_back(line); },
                          .keepWordsInLog = true}};
};

TEST_F(VocabularyVoiceTest, KeepReplacesTheCurrentTakeAndRendersItsClip) {
  EXPECT_EQ(stateOf(store_.voice("Kafka")), WordVoiceState::none);
  const WordTake a = take("Kafka", "a");
  ASSERT_TRUE(store_.keep("Kafka", a));
  EXPECT_EQ(lines_.back(), "VOCAB-VOICE: kept recorded take a of Kafka, selection 0.05\u20130.45 s");
  auto record = store_.voice("kafka");  // case shares the folder
  ASSERT_TRUE(record);
  EXPECT_EQ(record->current, a);
  EXPECT_FALSE(record->reviewed);
  EXPECT_EQ(stateOf(record), WordVoiceState::recorded);
  const auto clip = engine::loadWAV(*store_.clip("Kafka"));
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->samples.size(), 6400u);  // the selection only

  // A clone with another id: A's file goes, the clone is reviewed, flag and last are cleared.
  WordVoice flagged = *record;
  flagged.flag = "outdated";
  flagged.last = take("Kafka", "old");
  ASSERT_TRUE(store_.save(flagged));
  const WordTake b = take("Kafka", "b", WordTake::Source::clone);
  ASSERT_TRUE(store_.keep("Kafka", b));
  record = store_.voice("Kafka");
  EXPECT_EQ(record->current, b);
  EXPECT_FALSE(record->last);
  EXPECT_FALSE(record->flag);
  EXPECT_TRUE(record->reviewed);
  EXPECT_EQ(stateOf(record), WordVoiceState::clone);
  EXPECT_FALSE(hasFile("Kafka", a));
  EXPECT_FALSE(hasFile("Kafka", *flagged.last));

  ASSERT_TRUE(store_.keep("Kafka", b));  // the same id deletes nothing
  EXPECT_TRUE(hasFile("Kafka", b));
}

TEST_F(VocabularyVoiceTest, AFailedSaveKeepsTheOldTakesFiles) {
  const WordTake a = take("Kafka", "a");
  ASSERT_TRUE(store_.keep("Kafka", a));
  const WordTake b = take("Kafka", "b");
  const auto kept = testing::withTinyFileLimit([&] { return store_.keep("Kafka", b); });  // the save fails
  EXPECT_FALSE(kept);
  EXPECT_TRUE(hasFile("Kafka", a));  // the stored record still names it
  EXPECT_EQ(store_.voice("Kafka")->current, a);
}

TEST_F(VocabularyVoiceTest, ClearLastDropsTheLastTakeUnlessItIsTheCurrentOne) {
  const WordTake a = take("Zig", "a");
  const WordTake old = take("Zig", "old");
  ASSERT_TRUE(store_.save({.spelling = "Zig", .current = a, .last = old}));
  store_.clearLast("Zig");
  EXPECT_FALSE(store_.voice("Zig")->last);
  EXPECT_FALSE(hasFile("Zig", old));

  ASSERT_TRUE(store_.save({.spelling = "Zig", .current = a, .last = a}));
  store_.clearLast("Zig");
  EXPECT_FALSE(store_.voice("Zig")->last);
  EXPECT_TRUE(hasFile("Zig", a));
}

TEST_F(VocabularyVoiceTest, RecordsThatAreNotCurrentReadAsNone) {
  fs::create_directories(store_.dir("Rust"));
  const auto write = [&](const std::string& text) {
    ASSERT_TRUE(platform::writeFileAtomically(store_.dir("Rust") / "word.json", text));
  };
  write(R"({"schema": 1, "spelling": "Rust", "reviewed": false})");
  EXPECT_FALSE(store_.voice("Rust"));
  write("not json");
  EXPECT_FALSE(store_.voice("Rust"));
  write(R"({"schema": 2, "spelling": "Rust", "reviewed": false, "current": {"id": "a"}})");
  EXPECT_FALSE(store_.voice("Rust"));  // a take without its fields
  // "clip.wav" without a current take is no clip.
  write(R"({"schema": 2, "spelling": "Rust", "reviewed": false})");
  ASSERT_TRUE(VocabularyVoice::writeWAV(tone(100, 0.1f), store_.dir("Rust") / "clip.wav"));
  EXPECT_FALSE(store_.clip("Rust"));
}

TEST_F(VocabularyVoiceTest, TheRecordIsSortedIndentedJSON) {
  const WordTake a = take("Kafka", "a", WordTake::Source::clone);
  ASSERT_TRUE(store_.save({.spelling = "Kafka", .current = a}));
  const auto text = *platform::readFileText(store_.dir("Kafka") / "word.json", platform::file_limits::table);
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["current"]["made"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(json["current"]["synthesis"], 6);
  EXPECT_FALSE(json["current"].contains("heard"));  // absent optionals are left out
  EXPECT_LT(text.find("\"current\""), text.find("\"reviewed\""));
  EXPECT_NE(text.find("\n  "), std::string::npos);
}

TEST(VocabularyVoiceRendering, LoudnessIsNormalisedUnderTheCap) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::int64_t begin, end;
    std::size_t count;
    double rms, peak;  // of the result; negative: unchanged
  };
  std::vector<float> spike(1000, 0.001f);
  spike[10] = 0.5f;
  const std::vector<Case> cases = {
      {"quiet tone to 0.1 RMS", tone(16000, 0.05f), 0, 16000, 16000, 0.1, -1},
      {"a spike capped at -1 dB", spike, 0, 1000, 1000, -1, 0.8912509},
      {"silence unchanged", std::vector<float>(100, 1e-6f), 0, 100, 100, -1, 1e-6},
      {"end before start", tone(100, 0.5f), 50, 10, 0, -1, -1},
      {"past the end cut", tone(100, 0.5f), 90, 500, 10, 0.1, -1},
  };
  for (const Case& c : cases) {
    const auto out = VocabularyVoice::rendered(c.samples, c.begin, c.end);
    EXPECT_EQ(out.size(), c.count) << c.name;
    double squares = 0, peak = 0;
    for (float x : out) squares += double(x) * x, peak = std::max(peak, double(std::abs(x)));
    if (c.rms > 0) {
      EXPECT_NEAR(std::sqrt(squares / out.size()), c.rms, 1e-4) << c.name;
    }
    if (c.peak > 0) {
      EXPECT_NEAR(peak, c.peak, 1e-6) << c.name;
    }
  }
}

TEST(VocabularyVoiceWAV, HeaderAndSamplesAsSoxReadsThem) {
  const std::string bytes = VocabularyVoice::wavBytes(std::vector<float>{1.5f, 1.0f, -1.0f, -2.0f, NAN, 0.5f});
  ASSERT_EQ(bytes.size(), 44u + 12u);
  auto sample = [&](int i) { return std::int16_t(std::uint8_t(bytes[44 + 2 * i]) | (std::uint8_t(bytes[45 + 2 * i]) << 8)); };
  EXPECT_EQ((std::vector<int>{sample(0), sample(1), sample(2), sample(3), sample(4), sample(5)}),
            (std::vector<int>{32767, 32767, -32767, -32767, 32767, 16383}));

  platform::testing::TempFolder folder{"vocabulary-wav"};
  const fs::path file = folder.path() / "tone.wav";
  ASSERT_TRUE(VocabularyVoice::writeWAV(tone(16000, 0.5f), file));
  EXPECT_EQ(fs::file_size(file), 44u + 32000u);
  std::string read;
  for (const char* flag : {"-r", "-c", "-b", "-s", "-e"}) read += output(std::string("soxi ") + flag + " '" + file.string() + "'");
  EXPECT_EQ(read, "16000\n1\n16\n16000\nSigned Integer PCM\n");
}

TEST_F(VocabularyVoiceTest, HistoryPutsTheLeastDictatedFirstAndReusesItself) {
  for (const std::string word : {"a", "b", "c"}) ASSERT_TRUE(store_.keep(word, take(word, "t" + word)));
  WordTake outdated = take("d", "td", WordTake::Source::clone);
  outdated.synthesis = 4;
  ASSERT_TRUE(store_.keep("d", outdated));
  const std::map<std::string, std::int64_t> counts = {{"a", 5}, {"b", 0}, {"d", 0}};
  const std::vector<std::string> words = {"a", "b", "c", "d", "missing"};

  const auto first = store_.history(words, counts);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->words, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(first->text, "b, c, a.");
  EXPECT_EQ(store_.history(words, counts), first);  // nothing changed: the same history

  const fs::path clip = *store_.clip("a");
  fs::last_write_time(clip, fs::last_write_time(clip) + std::chrono::seconds(5));
  const auto touched = store_.history(words, counts);
  ASSERT_TRUE(touched);
  EXPECT_NE(touched, first);
  EXPECT_EQ(touched->words, first->words);

  EXPECT_FALSE(store_.history({"missing", "d"}, counts));  // no usable clip
  EXPECT_EQ(store_.history(words, counts), touched);       // and the cache kept its entry

  // A record changed under an unchanged clip is read again: without a current take, a is left out.
  auto record = *store_.voice("a");
  record.current.reset();
  ASSERT_TRUE(store_.save(record));
  const auto changed = store_.history(words, counts);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->words, (std::vector<std::string>{"b", "c"}));
}

TEST(WordTakeID, MillisecondsInBaseThirtySix) {
  EXPECT_EQ(WordTake::idAt(Date{} + std::chrono::milliseconds(0)), "0");
  EXPECT_EQ(WordTake::idAt(Date{} + std::chrono::milliseconds(36 * 36 + 35)), "10z");
  EXPECT_EQ(WordTake::fileName("10z"), "take-10z.wav");
}

}  // namespace
}  // namespace tamsel::app::vocabulary
