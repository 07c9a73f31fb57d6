// The decode phases after the prompt bridge, driven by a script in place of the model, the result's
// text and language, the vocabulary reader and the error texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/file_transcription/qwen3_decode.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {

constexpr std::int32_t kMarker = Qwen3Decode::textMarker, kEnd = Qwen3Decode::turnEnd;
constexpr std::int32_t kLanguage = 11528, kEnglish = 6364, kNone = 2240, kHello = 9707, kWorld = 1879, kDot = 13;

// Returns the scripted tokens in turn (then kEnd) and records every fed step.
struct Script {
  explicit Script(std::vector<std::int32_t> tokens) : next(std::move(tokens)) {}
  std::vector<std::int32_t> next;
  std::vector<std::vector<std::int32_t>> fed;
  size_t at = 0;
  Qwen3Decode::Feed feed() {
    return [this](std::span<const std::int32_t> ids) {
      fed.emplace_back(ids.begin(), ids.end());
      return at < next.size() ? next[at++] : kEnd;
    };
  }
};

Qwen3TokenText vocabulary() {
  Qwen3TokenText table;
  auto put = [&](std::int32_t id, std::string_view bytes) { table.pieces[id] = {bytes.begin(), bytes.end()}; };
  put(kLanguage, "language");
  put(kEnglish, " English");
  put(kNone, " None");
  put(kHello, " Hello");
  put(kWorld, " world");
  put(kDot, ".");
  put(5300, "\xC3");
  put(5301, "\xA9");
  return table;
}

TEST(Qwen3Decode, PhasesAndResults) {
  struct Case {
    const char* name;
    std::int32_t first;
    std::vector<std::int32_t> script;
    std::vector<std::int32_t> prefix;
    Qwen3TranscriptionResult expected;
    std::vector<std::vector<std::int32_t>> fed;
  };
  const std::vector<std::int32_t> eightWords{kHello, kWorld, kHello, kWorld, kHello, kWorld, kHello, kWorld};
  std::vector<std::vector<std::int32_t>> eachOf;
  for (const auto t : eightWords) eachOf.push_back({t});
  const std::vector<Case> cases{
      {"end at once", kEnd, {}, {}, {"", {}, std::nullopt}, {}},
      {"English header, then the prefix with the marker",
       kLanguage,
       {kEnglish, kMarker, kWorld, kDot},
       {kHello},
       {"world.", {kWorld, kDot}, "English"},
       {{kLanguage}, {kEnglish}, {kMarker, kHello}, {kWorld}, {kDot}}},
      {"None names no language", kLanguage, {kNone, kMarker, kHello}, {}, {"Hello", {kHello}, std::nullopt},
       {{kLanguage}, {kNone}, {kMarker}, {kHello}}},
      {"a prefix and no new text", kMarker, {}, {kHello, kWorld}, {"", {}, std::nullopt}, {{kMarker, kHello, kWorld}}},
      {"eight header tokens, then the end", kHello, {kWorld, kHello, kWorld, kHello, kWorld, kHello, kWorld},
       {kDot}, {"Hello world Hello world Hello world Hello world", eightWords, std::nullopt}, eachOf},
      {"a character split over two tokens", kMarker, {5300, 5301}, {}, {"\xC3\xA9", {5300, 5301}, std::nullopt},
       {{kMarker}, {5300}, {5301}}},
  };
  for (const auto& c : cases) {
    Script script{c.script};
    int between = 0;
    const auto tokens = Qwen3Decode::run(c.first, c.prefix, 20.0, script.feed(), [&] { ++between; });
    ASSERT_TRUE(tokens) << c.name << ": " << tokens.error().description();
    const auto result = Qwen3Decode::result(*tokens, vocabulary());
    ASSERT_TRUE(result) << c.name << ": " << result.error().description();
    EXPECT_EQ(*result, c.expected) << c.name;
    EXPECT_EQ(script.fed, c.fed) << c.name;
    EXPECT_EQ(between, int(c.expected.tokens.size()) - (c.name == std::string("eight header tokens, then the end") ? 8 : 0))
        << c.name;
  }
}

TEST(Qwen3Decode, EightHeaderTokensThenTheMarkerFeedThePrefix) {
  Script script{{kWorld, kHello, kWorld, kHello, kWorld, kHello, kWorld, kMarker, kDot}};
  const std::vector<std::int32_t> prefix{kHello};
  const auto tokens = Qwen3Decode::run(kHello, prefix, 20.0, script.feed(), {});
  ASSERT_TRUE(tokens);
  EXPECT_TRUE(tokens->header.empty());
  EXPECT_EQ(tokens->text.size(), 9u);  // the eight, then the dot
  EXPECT_EQ(script.fed[8], (std::vector<std::int32_t>{kMarker, kHello}));
}

TEST(Qwen3Decode, RunawayDecodeIsRefusedAtThe512thTextToken) {
  const std::vector<std::int32_t> prefix(30, kHello);
  Script script{std::vector<std::int32_t>(2000, kWorld)};
  const auto tokens = Qwen3Decode::run(kMarker, prefix, 20.0, script.feed(), {});
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error(), Qwen3RuntimeError(Qwen3RuntimeError::decodeBudgetExhausted{512, 20.0}));
  EXPECT_EQ(tokens.error().description(),
            "Qwen3-ASR produced 512 tokens for a 20.00 s window without ending; refusing a runaway decode");
  EXPECT_EQ(script.fed.size(), 1u + 511u);  // marker with prefix, then 511 fed text tokens
}

TEST(Qwen3Decode, UnknownTokensAreRefused) {
  const auto result = Qwen3Decode::result({{}, {kHello, 151936}}, vocabulary());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(), "Qwen3-ASR emitted token 151936, which is not in the loaded vocabulary");
}

TEST(Qwen3RuntimeError, Texts) {
  const std::vector<std::pair<Qwen3RuntimeError, std::string>> cases{
      {Qwen3RuntimeError::malformedCheckpoint{"x"}, "Qwen3 checkpoint is malformed: x"},
      {Qwen3RuntimeError::inputTooLong{ASRModelRole::transcription, 1200.01, 1200},
       "Qwen3 transcription input is 1200.01 s, over its 1200 s limit; refusing rather than truncating"},
      {Qwen3RuntimeError::inputTooLong{ASRModelRole::forcedAlignment, 181, 180},
       "Qwen3 forcedAlignment input is 181.00 s, over its 180 s limit; refusing rather than truncating"},
      {Qwen3RuntimeError::noSpeech{30}, "Qwen3-ASR heard no speech in 30.00 s of audio"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

TEST(Qwen3TokenText, ReadsTheByteLevelPiecesAndRefusesBadFiles) {
  const platform::testing::TempFolder dir("qwen3-vocab");
  auto write = [&](std::string_view text) { std::ofstream(dir.path() / "vocab.json") << text; };

  write(R"({"ĠHello": 9707, "Ã": 5300, "©": 5301, "Ċ": 198})");
  const auto table = Qwen3TokenText::read(dir.path());
  ASSERT_TRUE(table) << table.error().description();
  const std::vector<std::int32_t> ids{9707, 5300, 5301, 198};
  const auto bytes = table->bytes(ids);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), " Hello\xC3\xA9\n");

  const std::vector<std::pair<std::string, std::string>> bad{
      {R"({"a": "1"})", "Qwen3 checkpoint is malformed: vocab.json is not a string → id map"},
      {R"([1, 2])", "Qwen3 checkpoint is malformed: vocab.json is not a string → id map"},
      {R"({"a": 2147483648})", "Qwen3 checkpoint is malformed: vocab.json is not a string → id map"},
      {R"({"a": 1.5})", "Qwen3 checkpoint is malformed: vocab.json is not a string → id map"},
      {R"({"a b": 1})", "Qwen3 checkpoint is malformed: vocab.json piece \"a b\" is outside the byte-level alphabet"},
  };
  for (const auto& [text, description] : bad) {
    write(text);
    const auto refused = Qwen3TokenText::read(dir.path());
    ASSERT_FALSE(refused) << text;
    EXPECT_EQ(refused.error().description(), description) << text;
    EXPECT_TRUE(refused.error().is<Qwen3VocabularyError::malformed>()) << text;
  }
  for (const char* text : {"{not json", R"({"a": -21E7483649})"}) {  // the second overflows a double
    write(text);
    EXPECT_TRUE(Qwen3TokenText::read(dir.path()).error().is<Qwen3VocabularyError::notJSON>()) << text;
  }
  std::filesystem::remove(dir.path() / "vocab.json");
  EXPECT_TRUE(Qwen3TokenText::read(dir.path()).error().is<Qwen3VocabularyError::unreadable>());
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
