#include "engine/streaming/trimmed_text.h"
#include "engine/streaming/asr_language.h"

#include <algorithm>
#include <cctype>

#include <unicode/locid.h>

namespace tamsel::engine {
namespace {

struct LanguageRow {
  std::string_view raw;
  std::array<std::string_view, 2> codes;  // locale language codes; an empty second one is unused
  std::array<int32_t, 2> names;           // 0: no second name token
};

constexpr std::array<LanguageRow, 30> kLanguages{{
    {"english", {"en"}, {6364}},         {"french", {"fr"}, {8585}},        {"german", {"de"}, {5938}},
    {"spanish", {"es"}, {15154}},        {"italian", {"it"}, {14811}},      {"portuguese", {"pt"}, {42188}},
    {"dutch", {"nl"}, {23234}},          {"russian", {"ru"}, {8522}},       {"japanese", {"ja"}, {10769}},
    {"chinese", {"zh"}, {8453}},         {"korean", {"ko"}, {16134}},       {"arabic", {"ar"}, {34117}},
    {"czech", {"cs"}, {33150}},          {"danish", {"da"}, {43680}},       {"filipino", {"fil", "tl"}, {62417}},
    {"finnish", {"fi"}, {57853}},        {"greek", {"el"}, {17860}},        {"hindi", {"hi"}, {43980}},
    {"hungarian", {"hu"}, {56769}},      {"indonesian", {"id"}, {58829}},   {"malay", {"ms"}, {79140}},
    {"persian", {"fa"}, {49861}},        {"polish", {"pl"}, {31984}},       {"romanian", {"ro"}, {73597}},
    {"swedish", {"sv"}, {30109}},        {"thai", {"th"}, {26392}},         {"turkish", {"tr"}, {23734}},
    {"vietnamese", {"vi"}, {48477}},     {"cantonese", {"yue"}, {72366, 2367}},
    {"macedonian", {"mk"}, {56452, 75491}},
}};

constexpr ScalarRange kHan[] = {{0x2E80, 0x2FFF}, {0x3100, 0x312F}, {0x3190, 0x31EF},
                                {0x3400, 0x9FFF}, {0xF900, 0xFAFF}, {0x20000, 0x3FFFF}};
constexpr ScalarRange kKana[] = {{0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0x1B000, 0x1B16F}};
constexpr ScalarRange kHangul[] = {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xAC00, 0xD7FF}};
constexpr ScalarRange kCJKPunctuation[] = {{0x3000, 0x303F}, {0x3200, 0x33FF}, {0xFE10, 0xFE1F},
                                           {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}};
constexpr ScalarRange kCyrillic[] = {{0x0400, 0x052F}, {0x1C80, 0x1C8F}, {0x2DE0, 0x2DFF}, {0xA640, 0xA69F}};
constexpr ScalarRange kGreek[] = {{0x0370, 0x03FF}, {0x1F00, 0x1FFF}};
constexpr ScalarRange kArabic[] = {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF},
                                   {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}};
constexpr ScalarRange kDevanagari[] = {{0x0900, 0x097F}, {0xA8E0, 0xA8FF}};
constexpr ScalarRange kThai[] = {{0x0E00, 0x0E7F}};

const LanguageRow& row(ASRLanguage language) { return kLanguages[language.value]; }

// Sorted by lower bound and merged where ranges overlap or touch.
std::vector<ScalarRange> mergedBannedRanges(const ASRScriptSet& allowed) {
  std::vector<ScalarRange> ranges;
  for (ASRScript script : ASRScripts::allCases())
    if (!allowed.contains(script))
      for (const auto& range : ASRScripts::ranges(script)) ranges.push_back(range);
  std::stable_sort(ranges.begin(), ranges.end(), [](auto a, auto b) { return a.lower < b.lower; });
  std::vector<ScalarRange> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && uint64_t(range.lower) <= uint64_t(merged.back().upper) + 1)
      merged.back().upper = std::max(merged.back().upper, range.upper);
    else
      merged.push_back(range);
  }
  return merged;
}

}  // namespace

const std::array<ASRScript, 9>& ASRScripts::allCases() {
  static constexpr std::array<ASRScript, 9> all{ASRScript::han,      ASRScript::kana,  ASRScript::hangul,
                                                ASRScript::cjkPunctuation, ASRScript::cyrillic,
                                                ASRScript::greek,    ASRScript::arabic, ASRScript::devanagari,
                                                ASRScript::thai};
  return all;
}

std::string_view ASRScripts::name(ASRScript script) {
  static constexpr std::string_view names[] = {"han",   "kana",   "hangul",     "cjkPunctuation", "cyrillic",
                                               "greek", "arabic", "devanagari", "thai"};
  return names[static_cast<int>(script)];
}

std::optional<ASRScript> ASRScripts::parse(std::string_view text) {
  for (ASRScript script : allCases())
    if (name(script) == text) return script;
  return std::nullopt;
}

std::span<const ScalarRange> ASRScripts::ranges(ASRScript script) {
  switch (script) {
    case ASRScript::han: return kHan;
    case ASRScript::kana: return kKana;
    case ASRScript::hangul: return kHangul;
    case ASRScript::cjkPunctuation: return kCJKPunctuation;
    case ASRScript::cyrillic: return kCyrillic;
    case ASRScript::greek: return kGreek;
    case ASRScript::arabic: return kArabic;
    case ASRScript::devanagari: return kDevanagari;
    case ASRScript::thai: return kThai;
  }
  return {};
}

const std::array<ASRLanguage, 30>& ASRLanguage::allCases() {
  static const std::array<ASRLanguage, 30> all = [] {
    std::array<ASRLanguage, 30> cases{english, english, english, english, english, english, english, english,
                                      english, english, english, english, english, english, english, english,
                                      english, english, english, english, english, english, english, english,
                                      english, english, english, english, english, english};
    for (size_t i = 0; i < cases.size(); ++i) cases[i] = ASRLanguage(static_cast<Case>(i));
    return cases;
  }();
  return all;
}

std::optional<ASRLanguage> ASRLanguage::fromRawValue(std::string_view text) {
  for (ASRLanguage language : allCases())
    if (language.rawValue() == text) return language;
  return std::nullopt;
}

std::optional<ASRLanguage> ASRLanguage::fromName(std::string_view text) {
  std::string lower(trimmedText(text));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return fromRawValue(lower);
}

std::optional<ASRLanguage> ASRLanguage::fromLocaleIdentifier(std::string_view identifier) {
  const icu::Locale locale = icu::Locale::createCanonical(std::string(identifier).c_str());
  if (locale.isBogus()) return std::nullopt;
  const std::string_view code = locale.getLanguage();
  if (code.empty()) return std::nullopt;
  for (ASRLanguage language : allCases())
    for (std::string_view candidate : row(language).codes)
      if (!candidate.empty() && candidate == code) return language;
  return std::nullopt;
}

std::string_view ASRLanguage::rawValue() const { return row(*this).raw; }

std::string ASRLanguage::displayName() const {
  std::string name(rawValue());
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

std::span<const int32_t> ASRLanguage::nameTokens() const {
  const auto& names = row(*this).names;
  return std::span<const int32_t>(names.data(), names[1] == 0 ? 1 : 2);
}

std::vector<int32_t> ASRLanguage::taskPrefixIDs() const {
  std::vector<int32_t> ids{headerWordToken};
  for (int32_t id : nameTokens()) ids.push_back(id);
  ids.push_back(transcriptMarkerToken);
  return ids;
}

std::vector<int32_t> ASRLanguage::headerNameTokens(std::span<const ASRLanguage> allowing) {
  std::vector<int32_t> ids;
  for (ASRLanguage language : allowing) ids.push_back(language.nameTokens()[0]);
  ids.push_back(noneNameToken);
  return ids;
}

ASRScriptSet ASRLanguage::scripts() const {
  using S = ASRScript;
  switch (value) {
    case russian:
    case macedonian: return {S::cyrillic};
    case japanese: return {S::han, S::kana, S::cjkPunctuation};
    case chinese:
    case cantonese: return {S::han, S::cjkPunctuation};
    case korean: return {S::hangul, S::han, S::cjkPunctuation};
    case arabic:
    case persian: return {S::arabic};
    case greek: return {S::greek};
    case hindi: return {S::devanagari};
    case thai: return {S::thai};
    default: return {};
  }
}

ASRScriptSet ASRLanguage::scripts(std::span<const ASRLanguage> languages) {
  ASRScriptSet all;
  for (ASRLanguage language : languages) all.merge(language.scripts());
  return all;
}

LogitBias ASRLanguage::scriptBias(std::span<const ASRLanguage> allowing, const TokenBytes& tokenBytes) {
  const std::vector<ScalarRange> merged = mergedBannedRanges(scripts(allowing));
  LogitBias bias;
  if (merged.empty()) return bias;
  const auto banned = [&](ScalarRange candidate) {
    // The last merged range starting at or below the candidate is the only one that can hold it.
    auto after = std::upper_bound(merged.begin(), merged.end(), candidate.lower,
                                  [](uint32_t lo, const ScalarRange& r) { return lo < r.lower; });
    return after != merged.begin() && candidate.upper <= std::prev(after)->upper;
  };
  for (const auto& [id, bytes] : tokenBytes)
    if (writesBanned(bytes, banned)) bias[id] = scriptPenalty;
  return bias;
}

bool ASRLanguage::writesBanned(std::span<const uint8_t> bytes, const std::function<bool(ScalarRange)>& banned) {
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = bytes[i];
    if (lead <= 0xC1 || lead >= 0xF5) {
      ++i;
      continue;
    }
    const int length = lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    uint32_t value = lead & (0x7Fu >> length);
    size_t taken = 1;
    while (taken < size_t(length) && i + taken < n && (bytes[i + taken] & 0xC0) == 0x80) {
      value = (value << 6) | (bytes[i + taken] & 0x3F);
      ++taken;
    }
    if (taken == size_t(length)) {
      if (banned({value, value})) return true;
    } else if (i + taken == n) {
      const int missing = 6 * (length - int(taken));
      const uint32_t low = value << missing;
      if (banned({low, low | ((1u << missing) - 1)})) return true;
    }
    i += taken;
  }
  return false;
}

}  // namespace tamsel::engine
