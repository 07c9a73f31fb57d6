// The live translator over a streaming service on tiny random towers (sessions, runs, primers,
// docking) and its drift judge on scripted token lists.
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/captions/live_translator.h"
#include "engine/streaming/tests/tiny_service.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine {
namespace {

// Words of the scripted transcripts, with the merges that build each from its letters.
const std::map<std::string, int32_t> kWords{
    {"ĠThe", 1000}, {"Ġthe", 1001}, {"Ġcat", 1002}, {"Ġsat", 1003},  {"Ġon", 1004},    {"Ġmat", 1005},
    {".", 1006},    {"Ġdog", 1007}, {"Ġran", 1008}, {"!", 1009},     {"Ġmats", 1010},  {"ĠCat", 1011},
    {"cat", 1012},  {"Cat", 1013},  {"Ġ7", 1014},   {"Ġlong", 1015}, {"Ġgreen", 1016}, {"Ġriver", 1017}};

// A service whose token map holds the words above (and their single letters, with merges building
// them), so that scripted token ids read as text and the tokenizer can encode those words.
std::unique_ptr<InferenceService> wordService(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  std::map<std::string, int32_t> vocab = kWords;
  int32_t next = 2000;
  for (std::string piece :
       {"Ġ", "T", "h", "e", "t", "c", "a", "s", "o", "n", "m", "d", "g", "r", "C", "7", "l", "i", "v"})
    vocab.emplace(piece, next++);
  vocab.emplace("language", 11528);
  vocab.emplace("ĠEnglish", 6364);
  std::ofstream merges(dir / "merges.txt");
  merges << "#version: 0.2\n";
  // Each word built from the left, one letter at a time; the pieces between are added to the map. The
  // words after a space come first, so their merges rank before those of the bare words.
  std::vector<std::string> order;
  for (const auto& [word, id] : kWords)
    if (word.starts_with("Ġ")) order.push_back(word);
  for (const auto& [word, id] : kWords)
    if (!word.starts_with("Ġ")) order.push_back(word);
  for (const std::string& word : order) {
    std::vector<std::string> letters;
    for (size_t i = 0; i < word.size();) {
      const size_t length = word.compare(i, 2, "Ġ") == 0 ? 2 : 1;
      letters.push_back(word.substr(i, length));
      i += length;
    }
    std::string built = letters[0];
    for (size_t i = 1; i < letters.size(); ++i) {
      merges << built << ' ' << letters[i] << '\n';
      built += letters[i];
      if (!vocab.contains(built)) vocab.emplace(built, next++);
    }
  }
  merges.close();
  std::ofstream(dir / "vocab.json") << nlohmann::json(vocab).dump();
  ::testing::internal::CaptureStderr();
  auto service =
      InferenceService::make(testing::tinyTowers(64), {.vocab = dir / "vocab.json"}, platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  if (!service) throw std::runtime_error(description(service.error()));
  (*service)->makeTracker = [] { return testing::alwaysVoicedTracker(); };
  return std::move(*service);
}

std::vector<int32_t> tokens(std::initializer_list<std::string_view> words) {
  std::vector<int32_t> ids;
  for (auto word : words) ids.push_back(kWords.at(std::string(word)));
  return ids;
}

std::vector<float> tone(double seconds, int seed = 1) {
  std::vector<float> samples(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i * seed));
  return samples;
}

// UTF-16 code units of UTF-8 text: one per scalar, two from U+10000 (a four-byte lead).
int64_t utf16(const std::string& text) {
  int64_t units = 0;
  for (unsigned char c : text) units += (c & 0xC0) != 0x80 ? ((c >= 0xF0) ? 2 : 1) : 0;
  return units;
}

class LiveTranslatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder = new platform::testing::TempFolder("live-translator");
    service = wordService(folder->path() / "words").release();
  }
  static void TearDownTestSuite() {
    delete service;
    delete folder;
  }
  void TearDown() override { service->sessions().clear(); }

  static LiveTranslatorConfig config() { return LiveTranslatorConfig(ASRLanguage::english); }
  static LivePrimer bootstrapTurn() { return {LivePrimer::Turn{tone(0.5, 3), "The cat sat on the mat."}}; }

  static inline platform::testing::TempFolder* folder = nullptr;
  static inline InferenceService* service = nullptr;
};

TEST_F(LiveTranslatorTest, FirstAppendOpensAnUnprimedSessionAndCycleGoesOnInANewOne) {
  auto c = config();
  c.drift.reset();
  LiveTranslator translator(*service, c);
  auto first = translator.append(tone(1.0), std::nullopt);
  ASSERT_TRUE(first) << description(first.error());
  EXPECT_EQ(first->session, 1);
  EXPECT_EQ(first->sessionsOpened, 1);
  EXPECT_FALSE(translator.sessionPrimer());
  EXPECT_LE(first->stable, utf16(first->text));
  const auto opened = translator.sessionID();

  auto cycled = translator.cycle();
  ASSERT_TRUE(cycled) << description(cycled.error());
  EXPECT_EQ(cycled->stable, utf16(cycled->text));
  EXPECT_EQ(cycled->session, 2);
  EXPECT_EQ(cycled->sessionsOpened, 2);
  ASSERT_TRUE(translator.sessionID());
  EXPECT_NE(translator.sessionID(), opened);
  EXPECT_EQ(service->sessions().size(), 1u);  // the finished session is gone
  const auto next = translator.sessionID();
  auto more = translator.append(tone(0.5), std::nullopt);
  ASSERT_TRUE(more);
  EXPECT_EQ(translator.sessionID(), next);  // the next append continues in the session cycle() opened
  EXPECT_EQ(more->sessionsOpened, 2);
  EXPECT_LE(more->stable, utf16(more->text));

  translator.close();
  EXPECT_TRUE(service->sessions().empty());
  auto none = translator.cycle();  // no session: the kept text
  ASSERT_TRUE(none);
  EXPECT_EQ(none->text, "");
  EXPECT_EQ(none->sessionsOpened, 2);
}

TEST_F(LiveTranslatorTest, NewRunBeforeAnyAppendPrimesWithTheBootstrap) {
  auto c = config();
  c.bootstrap = bootstrapTurn();
  LiveTranslator translator(*service, c);
  translator.newRun();
  auto result = translator.append(tone(0.5), std::nullopt);
  ASSERT_TRUE(result) << description(result.error());
  EXPECT_EQ(result->session, 2);
  ASSERT_TRUE(translator.sessionPrimer());
  EXPECT_EQ(translator.sessionPrimer()->turns().at(0).text, "The cat sat on the mat.");
  // newRun() with a session carries a primer: with no sound sentence, the bootstrap's turn again.
  translator.newRun();
  EXPECT_TRUE(service->sessions().empty());
  ASSERT_TRUE(translator.append(tone(0.5), std::nullopt));
  EXPECT_EQ(translator.sessionPrimer()->turns().at(0).text, "The cat sat on the mat.");
}

TEST_F(LiveTranslatorTest, PrimerChoiceFollowsTheReprimePolicy) {
  auto c = config();
  c.bootstrap = LivePrimer{LivePrimer::Turns{{{tone(0.5), "one"}, {tone(0.25), "two"}}}};
  LiveTranslator translator(*service, c);
  LiveTranslatorConfig::DriftPolicy policy;
  for (auto reprime : {LiveTranslatorConfig::Reprime::recent, LiveTranslatorConfig::Reprime::both,
                       LiveTranslatorConfig::Reprime::bootstrap}) {
    policy.reprime = reprime;
    const auto choice = translator.primer(0, policy, true);  // no sound sentences: the bootstrap's turns
    EXPECT_EQ(choice.text, "one | two");
    EXPECT_DOUBLE_EQ(choice.seconds, 0.75);
  }
  auto speech = config();
  speech.bootstrap = LivePrimer{LivePrimer::Speech{tone(2.0)}};
  LiveTranslator speaking(*service, speech);
  EXPECT_DOUBLE_EQ(speaking.primer(0, policy, false).seconds, 2.0);  // bootstrap policy, speech
  policy.reprime = LiveTranslatorConfig::Reprime::recent;
  EXPECT_TRUE(speaking.primer(0, policy, false).primer);  // speech without recent material
  EXPECT_FALSE(speaking.primer(0, policy, true).primer);  // speech is not a turn: nothing
  EXPECT_EQ(LiveTranslatorConfig::parseReprime("both"), LiveTranslatorConfig::Reprime::both);
  EXPECT_FALSE(LiveTranslatorConfig::parseReprime("Both"));
}

TEST_F(LiveTranslatorTest, SentencesAndTails) {
  LiveTranslator translator(*service, config());
  using T = LiveTranslator::Tokens;
  auto [closed, tail] = translator.sentences(tokens({"ĠThe", "Ġcat", "Ġsat", ".", "Ġdog", "Ġran", "!", "Ġthe"}));
  EXPECT_EQ(closed, (std::vector<T>{{0, 4}, {4, 7}}));
  EXPECT_EQ(tail, (T{7, 8}));
  EXPECT_FALSE(translator.sentences(tokens({"Ġdog", "!"})).second);
  EXPECT_FALSE(translator.sentences({}).second);
}

TEST_F(LiveTranslatorTest, JudgesASentenceOnceItStaysUnchanged) {
  LiveTranslator translator(*service, config());
  LiveTranslatorConfig::DriftPolicy policy;
  const auto sentence = tokens({"ĠThe", "Ġcat", "Ġsat", "Ġon", "Ġthe", "Ġmat", "."});  // 17 letters
  std::vector<LiveTranslationJudgement> judged;
  EXPECT_FALSE(translator.judge(sentence, std::nullopt, policy, judged));
  auto changed = sentence;
  changed[5] = kWords.at("Ġdog");  // another text at the same start: the count starts again
  EXPECT_FALSE(translator.judge(changed, std::nullopt, policy, judged));
  EXPECT_FALSE(translator.judge(changed, std::nullopt, policy, judged));
  EXPECT_TRUE(judged.empty());
  EXPECT_FALSE(translator.judge(changed, std::nullopt, policy, judged));  // third sighting unchanged
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0].text, "The cat sat on the dog.");
  EXPECT_EQ(judged[0].languageScore, 3);
  EXPECT_FALSE(judged[0].drift);
  EXPECT_EQ(translator.goodSentences(), (std::vector<LiveTranslator::Tokens>{{0, 7}}));
  EXPECT_FALSE(translator.judge(changed, std::nullopt, policy, judged));  // judged once only
  EXPECT_EQ(judged.size(), 1u);

  policy.stableAppends = 0;
  LiveTranslator shorter(*service, config());
  judged.clear();
  shorter.judge(tokens({"ĠThe", "Ġcat", "Ġsat", "Ġon", "Ġmats", "."}), std::nullopt, policy, judged);  // 15 letters
  EXPECT_TRUE(judged.empty());
  // A tail of 4 tokens is never judged; of 5, without its last 3, once it has tailLetters letters.
  policy.minLetters = 0;
  policy.tailLetters = 6;
  shorter.judge(tokens({"ĠThe", "Ġcat", "Ġsat", "Ġon"}), std::nullopt, policy, judged);
  EXPECT_TRUE(judged.empty());
  shorter.judge(tokens({"ĠThe", "Ġcat", "Ġsat", "Ġon", "Ġthe"}), std::nullopt, policy, judged);
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0].text, "The cat");
}

TEST_F(LiveTranslatorTest, ADriftInTheCoolDownIsJudgedButNotCutAndLaterOnesArePrimedAgain) {
  auto c = config();
  c.bootstrap = bootstrapTurn();
  LiveTranslator translator(*service, c);
  LiveTranslatorConfig::DriftPolicy policy;
  policy.stableAppends = 0;
  ASSERT_TRUE(translator.append(tone(1.0), std::nullopt));  // opens the session with the bootstrap
  std::vector<LiveTranslationJudgement> judged;
  const auto copy = tokens({"ĠThe", "Ġcat", "Ġsat", "Ġon", "Ġthe", "Ġmat", "."});
  EXPECT_FALSE(translator.judge(copy, std::nullopt, policy, judged));  // heard 1 s of 4
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_DOUBLE_EQ(judged[0].copy, 1.0);
  EXPECT_TRUE(judged[0].drift);
  EXPECT_TRUE(translator.goodSentences().empty());

  ASSERT_TRUE(translator.append(tone(3.0), std::nullopt));
  judged.clear();
  const auto again =
      tokens({"ĠThe", "Ġcat", "Ġsat", "Ġon", "Ġthe", "Ġmat", ".", "ĠThe", "Ġcat", "Ġsat", "Ġon", "Ġthe", "Ġmat", "."});
  std::vector<std::string> log;
  translator.laneLog = [&](const std::string& line) { log.push_back(line); };
  auto cut = translator.judge(again, std::nullopt, policy, judged);  // the first was judged already
  ASSERT_TRUE(cut);
  EXPECT_EQ(log, (std::vector<std::string>{"LIVE-TRANSLATION: drift in session 1: The cat sat on the mat. (containment "
                                           "0.00, language 3, copy 1.00); re-priming"}));
  EXPECT_EQ(cut->at, 7);
  EXPECT_EQ(cut->event.drifted, "The cat sat on the mat.");
  EXPECT_EQ(cut->event.primerText, "The cat sat on the mat.");  // a copy: no recent material, the bootstrap
  EXPECT_DOUBLE_EQ(cut->event.primerSeconds, 0.5);

  const int64_t before = translator.sessionIndex();
  auto cutAtStart = *cut;
  cutAtStart.at = 0;
  auto primed = translator.reprime(cutAtStart, policy);
  ASSERT_TRUE(primed) << description(primed.error());
  EXPECT_EQ(translator.sessionIndex(), before + 1);
  EXPECT_EQ(service->sessions().size(), 1u);
  EXPECT_LE(primed->second, 4 * 16000);  // at most what the cut session heard
  EXPECT_EQ(translator.kept(), "");      // nothing before the cut's token
}

TEST_F(LiveTranslatorTest, ContainmentLeavesNamesAndNumbersAside) {
  EXPECT_DOUBLE_EQ(LiveTranslator::containment("the green river runs long", "so the green river runs long here"), 1.0);
  EXPECT_LT(LiveTranslator::containment("long runs river green the", "the green river runs long"), 0.8);
  EXPECT_DOUBLE_EQ(LiveTranslator::containment("the green", "the green"), 0.0);              // under 12 letters
  EXPECT_DOUBLE_EQ(LiveTranslator::containment("river Paris 7 green", "river green"), 0.0);  // 10 letters left
  EXPECT_DOUBLE_EQ(LiveTranslator::containment("the Paris green river runs", "the green river runs"), 1.0);
  EXPECT_DOUBLE_EQ(LiveTranslator::containment("Paris the green river runs", "the green river runs"),
                   0.75);  // a sentence's start
}

TEST(LiveTranslationRecords, JudgementsAndCutsAreObjectsOfTheirFieldNames) {
  const LiveTranslationJudgement judgement{2, "Le chat.", 0.5, -1, 0.0, 0.25, true};
  const auto encoded = protocol::encode(judgement);
  EXPECT_EQ(encoded.size(), 7u);
  EXPECT_EQ(encoded.at("languageScore"), -1);
  EXPECT_EQ(protocol::decode<LiveTranslationJudgement>(encoded), judgement);
  EXPECT_FALSE(protocol::decodeText<LiveTranslationJudgement>(R"({"session": 1})"));  // every key required
  const LiveTranslationCut cut{3, "Le chat.", std::nullopt, 0, 1.5};
  EXPECT_FALSE(protocol::encode(cut).contains("primerText"));
  EXPECT_EQ(protocol::decodeText<LiveTranslationCut>(
                R"({"session": 3, "drifted": "Le chat.", "primerSeconds": 0, "replaySeconds": 1.5})"),
            cut);
}

TEST_F(LiveTranslatorTest, DockingLowersTheSourcesContentWords) {
  std::map<std::string, std::vector<int32_t>> cache;
  // The first word is cut, "the" is a function word, "Cat" mid-sentence a name; "Cat" after "." is docked.
  const auto bias = dock(*service, "xx the mat ran Cat. Cat", ASRLanguage::english, 2.5f, true, cache);
  EXPECT_TRUE(cache.contains("mat"));
  EXPECT_TRUE(cache.contains("Cat"));
  EXPECT_FALSE(cache.contains("the"));
  EXPECT_FALSE(cache.contains("xx"));
  EXPECT_EQ(bias.at(kWords.at("Ġmat")), -2.5f);
  EXPECT_EQ(bias.at(kWords.at("Ġcat")), -2.5f);  // a variant of "Cat"
  EXPECT_EQ(bias.at(kWords.at("cat")), -2.5f);
  EXPECT_FALSE(bias.contains(kWords.at("Ġthe")));
  EXPECT_TRUE(dock(*service, "xx the The", ASRLanguage::english, 2.5f, true, cache).empty());
  EXPECT_EQ(dock(*service, "mat", ASRLanguage::english, 1.0f, false, cache).at(kWords.at("Ġmat")), -1.0f);
}

}  // namespace
}  // namespace tamsel::engine
