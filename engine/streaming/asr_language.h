#pragma once
// ASRLanguage: the 30 languages the recogniser can be told to expect or can report, with each one's
// token ids in the speech model's vocabulary (the name it writes after "language" in its header, the
// task prefix that forces it, the header-name tokens that restrict which languages it may announce).
// Its raw value is the language code stored in recordings and settings.
//
// ASRScript and ASRLanguage::scriptBias: the writing systems a language uses, and the logit bias that
// keeps a lane limited to some languages out of the scripts none of them writes (−30 for every token
// whose bytes write such a script).
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamsel::engine {

// The UTF-8 bytes each text token writes (special tokens have no entry).
using TokenBytes = std::unordered_map<int32_t, std::vector<uint8_t>>;
// Token id → additive logit offset.
using LogitBias = std::unordered_map<int32_t, float>;

enum class ASRScript { han, kana, hangul, cjkPunctuation, cyrillic, greek, arabic, devanagari, thai };

struct ScalarRange {
  uint32_t lower;  // inclusive
  uint32_t upper;  // inclusive
  bool operator==(const ScalarRange&) const = default;
};

namespace ASRScripts {
// Declaration order.
const std::array<ASRScript, 9>& allCases();
// The case name.
std::string_view name(ASRScript script);
std::optional<ASRScript> parse(std::string_view text);
// The script's Unicode scalar ranges.
std::span<const ScalarRange> ranges(ASRScript script);
}  // namespace ASRScripts

using ASRScriptSet = std::set<ASRScript>;

class ASRLanguage {
 public:
  enum Case : uint8_t {
    english, french, german, spanish, italian, portuguese, dutch, russian, japanese, chinese,
    korean, arabic, czech, danish, filipino, finnish, greek, hindi, hungarian, indonesian,
    malay, persian, polish, romanian, swedish, thai, turkish, vietnamese, cantonese, macedonian,
  };
  static constexpr int32_t headerWordToken = 11528;     // "language": opens a header
  static constexpr int32_t transcriptMarkerToken = 151704;  // "<asr_text>": closes it
  static constexpr int32_t noneNameToken = 2240;         // the header name for no language, always allowed
  static constexpr float scriptPenalty = -30.0f;

  constexpr ASRLanguage(Case value) : value(value) {}  // NOLINT: the cases read as values

  // The case whose raw value is exactly `text`.
  static std::optional<ASRLanguage> fromRawValue(std::string_view text);
  // `text` trimmed of white space and line breaks and lower-cased, then as fromRawValue.
  static std::optional<ASRLanguage> fromName(std::string_view text);
  // The case whose locale language code is that of the locale the identifier names (ICU parses it:
  // "en_US", "en-GB", "zh-Hant-TW", "fil"); nothing for an identifier without one or outside the table.
  static std::optional<ASRLanguage> fromLocaleIdentifier(std::string_view identifier);
  // The 30 cases in table order.
  static const std::array<ASRLanguage, 30>& allCases();

  std::string_view rawValue() const;
  // The raw value with its first character upper-cased ("vietnamese" → "Vietnamese").
  std::string displayName() const;
  // The language's name as the model writes it after the header word (two tokens for Cantonese and
  // Macedonian).
  std::span<const int32_t> nameTokens() const;
  // 11528, nameTokens, 151704: makes the model skip language detection.
  std::vector<int32_t> taskPrefixIDs() const;
  // The first name token of each language, in order (repeats kept), then 2240.
  static std::vector<int32_t> headerNameTokens(std::span<const ASRLanguage> allowing);

  // The catalogue scripts the language writes (none for Latin-script languages).
  ASRScriptSet scripts() const;
  // The union of the languages' scripts.
  static ASRScriptSet scripts(std::span<const ASRLanguage> languages);
  // −30 for every token whose bytes write (or, cut off at the token's end, could only complete to) a
  // character of a script that none of `allowing` writes; other tokens have no entry.
  static LogitBias scriptBias(std::span<const ASRLanguage> allowing, const TokenBytes& tokenBytes);
  // Whether a token's bytes write a character whose candidate scalar range `banned` answers true for.
  static bool writesBanned(std::span<const uint8_t> bytes, const std::function<bool(ScalarRange)>& banned);

  Case value;
  friend bool operator==(ASRLanguage, ASRLanguage) = default;
};

}  // namespace tamsel::engine

template <>
struct std::hash<tamsel::engine::ASRLanguage> {
  std::size_t operator()(tamsel::engine::ASRLanguage language) const noexcept { return language.value; }
};
