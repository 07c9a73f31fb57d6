#include "engine/streaming/asr_language.h"

#include <gtest/gtest.h>

namespace tamsel::engine {
namespace {

TEST(ASRLanguageTest, NamesAndTokens) {
  EXPECT_EQ(ASRLanguage::allCases().size(), 30u);
  EXPECT_EQ(ASRLanguage::allCases()[29], ASRLanguage::macedonian);
  EXPECT_FALSE(ASRLanguage::fromRawValue("English"));
  EXPECT_EQ(ASRLanguage::fromName(" English\n"), ASRLanguage::english);
  EXPECT_EQ(ASRLanguage(ASRLanguage::vietnamese).displayName(), "Vietnamese");
  EXPECT_EQ(ASRLanguage(ASRLanguage::macedonian).taskPrefixIDs(), (std::vector<int32_t>{11528, 56452, 75491, 151704}));
  EXPECT_EQ(ASRLanguage::headerNameTokens({}), std::vector<int32_t>{2240});
  const std::vector<ASRLanguage> cantoneseEnglish{ASRLanguage::cantonese, ASRLanguage::english};
  EXPECT_EQ(ASRLanguage::headerNameTokens(cantoneseEnglish), (std::vector<int32_t>{72366, 6364, 2240}));
  for (ASRLanguage language : ASRLanguage::allCases())
    EXPECT_EQ(ASRLanguage::fromRawValue(language.rawValue()), language);
}

TEST(ASRLanguageTest, LocaleIdentifiersThroughICU) {
  const std::vector<std::pair<std::string, std::optional<ASRLanguage>>> cases{
      {"en_US", ASRLanguage::english}, {"en-GB", ASRLanguage::english},   {"en", ASRLanguage::english},
      {"zh-Hant-TW", ASRLanguage::chinese}, {"tl", ASRLanguage::filipino}, {"fil", ASRLanguage::filipino},
      {"yue", ASRLanguage::cantonese}, {"pt_BR", ASRLanguage::portuguese}, {"nb", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [identifier, language] : cases) EXPECT_EQ(ASRLanguage::fromLocaleIdentifier(identifier), language) << identifier;
}

// One token per script sample, UTF-8 bytes.
std::vector<uint8_t> utf8(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ASRLanguageTest, ScriptBiasTable) {
  const TokenBytes tokens{
      {1, utf8("hello")},         {2, utf8("\xD0\xBF\xD1\x80")},  // Cyrillic "пр"
      {3, utf8("\xE4\xB8\xAD")},  // Han 中
      {4, utf8("\xE3\x81\x82")},  // kana あ
      {5, utf8("\xED\x95\x9C")},  // Hangul 한
      {6, {0x80, 0xBF}},          // continuation bytes only
      {7, {'a', 0xE4}},           // ends in the lone lead 0xE4: U+4000 … U+4FFF
      {8, {'a', 0xE3}},           // 0xE3: U+3000 … U+3FFF
      {9, {0xEA}},                // 0xEA: U+A000 … U+AFFF
      {10, {0xD0, 'x', 'y'}},     // an interrupted lead byte, then ASCII
      {11, {}},
  };
  using L = ASRLanguage;
  struct Case {
    std::vector<ASRLanguage> allowing;
    std::set<int32_t> penalised;
  };
  const std::vector<Case> cases{
      {{L::korean}, {2, 4}},                        // Cyrillic and kana; 0xE3's range is only partly banned
      {{L::english}, {2, 3, 4, 5, 7, 8}},           // every script banned
      {{}, {2, 3, 4, 5, 7, 8}},
      {{L::japanese}, {2, 5}},
      {{L::russian}, {3, 4, 5, 7, 8}},
      {{L::japanese, L::korean, L::russian, L::greek, L::arabic, L::hindi, L::thai}, {}},
  };
  for (const auto& c : cases) {
    const LogitBias bias = ASRLanguage::scriptBias(c.allowing, tokens);
    std::set<int32_t> penalised;
    for (const auto& [id, value] : bias) {
      EXPECT_EQ(value, -30.0f);
      penalised.insert(id);
    }
    EXPECT_EQ(penalised, c.penalised) << "allowing " << c.allowing.size() << " languages";
  }
}

TEST(ASRLanguageTest, ScriptNamesRoundTrip) {
  for (ASRScript script : ASRScripts::allCases()) EXPECT_EQ(ASRScripts::parse(ASRScripts::name(script)), script);
  EXPECT_FALSE(ASRScripts::parse("latin"));
  EXPECT_EQ(ASRLanguage(ASRLanguage::korean).scripts(),
            (ASRScriptSet{ASRScript::hangul, ASRScript::han, ASRScript::cjkPunctuation}));
  EXPECT_TRUE(ASRLanguage(ASRLanguage::german).scripts().empty());
}

}  // namespace
}  // namespace tamsel::engine
