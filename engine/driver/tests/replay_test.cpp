#include "engine/driver/recorded_dictation.h"

#include <fstream>

#include <gtest/gtest.h>

#include "engine/driver/dictation_recording.h"
#include "engine/driver/dictation_setup.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;
using Chunking = RecordedDictation::Chunking;
using Kind = DictationRecord::Kind;

void writeJournal(const fs::path& folder, const std::vector<DictationRecord>& records, const std::string& extra = "") {
  fs::create_directories(folder);
  std::ofstream out(folder / "events.jsonl");
  out << extra;
  for (const auto& record : records) out << record.line().value() << "\n";
}

DictationRecord withAppends(std::vector<int64_t> appends) {
  DictationRecord record(Kind::pulse, 1);
  record.appends = std::move(appends);
  return record;
}
DictationRecord pulseAt(double audio, std::optional<int64_t> pulse = 1, Kind kind = Kind::pulse) {
  DictationRecord record(kind, 1);
  record.audio = audio;
  record.pulse = pulse;
  return record;
}

TEST(ReplayTest, AppendsFollowTheRecordedChunksElseThePulsesElseTenthsOfASecond) {
  platform::testing::TempFolder folder("replay-appends");
  const struct {
    std::vector<DictationRecord> records;
    int64_t total;
    std::vector<int64_t> sizes;
    Chunking from;
  } cases[] = {
      {{withAppends({1000, 1000}), withAppends({1000})}, 2500, {1000, 1000, 500}, Chunking::appends},
      {{withAppends({1000, 1000, 1000})}, 1500, {1000, 500, 0}, Chunking::appends},
      {{withAppends({1000, 1000, 1000})}, 3200, {1000, 1000, 1000, 200}, Chunking::appends},
      {{pulseAt(0.5), pulseAt(1.2, 2, Kind::final)}, 16000, {8000, 8000}, Chunking::pulses},
      {{pulseAt(0.5), pulseAt(1.2), pulseAt(0.7)}, 20000, {8000, 11200, 800}, Chunking::pulses},
      {{pulseAt(0.5), pulseAt(3.0)}, 16000, {8000, 8000}, Chunking::pulses},  // beyond the total: ignored
      {{pulseAt(0.5, std::nullopt)}, 4000, {1600, 1600, 800}, Chunking::fixed},
      {{}, 4000, {1600, 1600, 800}, Chunking::fixed},
      {{}, 0, {}, Chunking::fixed},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path dir = folder.path() / std::to_string(n++);
    writeJournal(dir, c.records);
    const auto appends = RecordedDictation::read(dir).appends(c.total);
    EXPECT_EQ(appends.sizes, c.sizes) << n;
    EXPECT_EQ(appends.from, c.from) << n;
  }
  for (auto chunking : {Chunking::appends, Chunking::pulses, Chunking::fixed}) {
    EXPECT_EQ(RecordedDictation::chunkingNamed(RecordedDictation::rawValue(chunking)), chunking);
  }
  EXPECT_FALSE(RecordedDictation::chunkingNamed("Fixed"));
}

TEST(ReplayTest, DamagedLinesAreSkippedAndHistoryNamesMustStayInTheFolder) {
  platform::testing::TempFolder folder("replay-read");
  DictationRecord session(Kind::session, 0);
  session.route = "macos";
  session.historyText = "Tamsel, Qwen.";
  session.historyAudio = "history.wav";
  const fs::path dir = folder.path() / "rec";
  writeJournal(dir, {session, DictationRecord(Kind::end, 2)}, "{broken\n\n");
  const auto header = DictationRecording::wavHeader(2);
  const float samples[] = {0.5f, -0.25f};
  {
    std::ofstream wav(dir / "history.wav", std::ios::binary);
    wav.write(reinterpret_cast<const char*>(header.data()), header.size());
    wav.write(reinterpret_cast<const char*>(samples), sizeof samples);
  }
  auto recorded = RecordedDictation::read(dir);
  ASSERT_EQ(recorded.records.size(), 2u);
  ASSERT_TRUE(recorded.session);
  EXPECT_FALSE(recorded.audio().value().has_value());  // no audio.wav
  auto history = recorded.history();
  ASSERT_TRUE(history.has_value() && history->has_value());
  EXPECT_EQ((*history)->words, (std::vector<std::string>{"Tamsel", "Qwen"}));
  EXPECT_EQ((*history)->audio, (std::vector<float>{0.5f, -0.25f}));

  // A name that leaves the folder reads nothing, even where the file exists.
  fs::copy_file(dir / "history.wav", folder.path() / "x");
  fs::create_directories(dir / "a");
  fs::copy_file(dir / "history.wav", dir / "a" / "b");
  for (const char* name : {"../x", "a/b", "", ".", ".."}) {
    session.historyAudio = name;
    writeJournal(dir, {session});
    auto unsafe = RecordedDictation::read(dir);
    EXPECT_FALSE(unsafe.historyAudio().value().has_value()) << name;
    EXPECT_FALSE(unsafe.history().value().has_value()) << name;
  }

  // A session record on a damaged line leaves no session.
  std::ofstream(dir / "events.jsonl") << "{\"kind\":\"session\"}\n" << DictationRecord(Kind::end, 1).line().value() << "\n";
  auto lost = RecordedDictation::read(dir);
  EXPECT_FALSE(lost.session);
  EXPECT_FALSE(lost.history().value().has_value());

  // Audio at another rate is the one error.
  platform::testing::runCommand("sox -n -r 44100 -c 1 -b 16 " + (dir / "audio.wav").string() + " synth 0.1 sine 300");
  auto rate = RecordedDictation::read(dir).audio();
  ASSERT_FALSE(rate.has_value());
  EXPECT_EQ(rate.error().description(), "audio.wav is 44100 Hz");
}

TEST(ReplayTest, SetupsRebuildFromTheSessionRecordByRoute) {
  // Read from a line, as a replay gets it.
  DictationRecord macos = DictationRecord::parse(R"({"kind":"session","route":"macos","t":0})").value();
  EXPECT_EQ(DictationSetup::recorded(macos, std::nullopt, {}).error().description(), "bad encoder policy -");
  macos.encoderPolicy = "ring:4:1:lazy:b2+1:p16";
  EXPECT_EQ(DictationSetup::recorded(macos, std::nullopt, {}).error().description(), "bad decode policy -");
  macos.decodePolicy = "nonsense";
  EXPECT_EQ(DictationSetup::recorded(macos, std::nullopt, {}).error().description(), "bad decode policy nonsense");
  macos.decodePolicy = RewindDecodePolicy::rewindDefault().description();
  macos.languages = std::vector<std::string>{"English", " German\n", "Klingon"};
  macos.vocabulary = std::vector<std::string>{"Tamsel"};
  macos.historyLayout = "second-turn";
  macos.adapter = "/mods/a";
  macos.prefillRowBudget = 4;
  macos.contextText = "ctx";
  macos.liveSpeed = 2.0f;
  const std::vector<ASRLanguage> spoken{ASRLanguage::french};
  auto setup = DictationSetup::recorded(macos, std::nullopt, spoken).value();
  EXPECT_EQ(setup.encoderPolicy.description(), "ring:4:1:lazy:b2+1:p16");
  EXPECT_EQ(setup.limit, (std::vector<ASRLanguage>{ASRLanguage::english, ASRLanguage::german}));
  EXPECT_EQ(setup.historyLayout, HistoryLayout::secondTurn);
  EXPECT_EQ(setup.adapterPath, "/mods/a");
  EXPECT_EQ(setup.prefillRowBudget, 4);
  EXPECT_EQ(setup.contextText, "ctx");
  EXPECT_EQ(setup.liveSpeed, 2.0f);
  ASSERT_TRUE(setup.primer);
  EXPECT_EQ(std::get<LivePrimer::Vocabulary>(setup.primer->value).words, std::vector<std::string>{"Tamsel"});
  macos.language = "english";
  const VocabularyHistory history{.words = {"a"}, .text = "a.", .audio = {0.5f}};
  setup = DictationSetup::recorded(macos, history, spoken).value();
  EXPECT_TRUE(setup.limit.empty());
  EXPECT_EQ(setup.language, ASRLanguage::english);
  const auto& primed = std::get<LivePrimer::History>(setup.primer->value);
  EXPECT_EQ(primed.text, "a.");
  EXPECT_EQ(primed.pool, 1);

  DictationRecord other = DictationRecord::parse(R"({"kind":"session","route":"ios","t":0})").value();
  other.languages = std::vector<std::string>{"English"};
  other.adapter = "/not/used";
  const struct {
    std::optional<int64_t> pulseMs;
    std::string policy;
  } pulses[] = {{320, "ring:4:1:lazy:b2+1:p32"}, {1000, "ring:4:1:lazy:b2+1"}, {std::nullopt, "ring:4:1:lazy:b2+1:p64"}};
  for (const auto& c : pulses) {
    other.pulseMs = c.pulseMs;
    auto rebuilt = DictationSetup::recorded(other, std::nullopt, spoken).value();
    EXPECT_EQ(rebuilt.encoderPolicy, *EncoderStreamPolicy::parse(c.policy)) << c.policy;
    EXPECT_EQ(rebuilt.decodePolicy, RewindDecodePolicy::rewindDefault());
    EXPECT_EQ(rebuilt.limit, spoken);
    EXPECT_FALSE(rebuilt.adapterPath);
    EXPECT_EQ(rebuilt.liveSpeed, 1.0f);
  }
  EXPECT_EQ(DictationSetup::recorded(other, std::nullopt, {}).value().limit, std::vector<ASRLanguage>{ASRLanguage::english});
  other.pulseMs = 5;
  EXPECT_EQ(DictationSetup::recorded(other, std::nullopt, spoken).error().description(),
            "bad policy ring:4:1:lazy:b2+1:p0");
}

TEST(ReplayTest, VocabularyHistoryJoinsSpokenTakesAtDoubleSpeed) {
  platform::testing::TempFolder folder("replay-history");
  std::vector<VocabularyHistory::Clip> clips;
  for (const char* word : {"Tamsel", "Qwen"}) {
    const fs::path spoken = folder.path() / (std::string(word) + "-raw.wav");
    const fs::path take = folder.path() / (std::string(word) + ".wav");
    platform::testing::runCommand("espeak-ng -w " + spoken.string() + " " + word);
    // 16 kHz, cut or padded to exactly one second.
    platform::testing::runCommand("sox " + spoken.string() + " -c 1 " + take.string() +
                                  " rate 16000 pad 0 1 trim 0 16000s");
    clips.push_back({word, take});
  }
  const fs::path fast = folder.path() / "44k.wav";
  platform::testing::runCommand("sox -n -r 44100 -c 1 -b 16 " + fast.string() + " synth 0.5 sine 300");
  clips.insert(clips.begin() + 1, {"skipped", fast});
  clips.push_back({"missing", folder.path() / "none.wav"});

  auto history = VocabularyHistory::join(clips);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->words, (std::vector<std::string>{"Tamsel", "Qwen"}));
  EXPECT_EQ(history->text, "Tamsel, Qwen.");
  ASSERT_EQ(history->audio.size(), 17600u);
  for (size_t i = 8000; i < 9600; ++i) ASSERT_EQ(history->audio[i], 0.0f) << i;
  EXPECT_FALSE(VocabularyHistory::join({{"skipped", fast}}));

  const struct {
    const char* text;
    std::vector<std::string> words;
  } texts[] = {{"a, b.", {"a", "b"}}, {"a, b", {"a", "b"}}, {"", {""}}, {"a,b.", {"a,b"}}};
  for (const auto& c : texts) EXPECT_EQ(VocabularyHistory::wordsOf(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace tamsel::engine
