#include "app/settings/language_catalog.h"

#include <array>
#include <map>
#include <memory>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/settings/icu_text.h"

namespace tamsel::app {
namespace {

std::string lowercased(std::string_view text) { return utf8(unicode(text).toLower(icu::Locale::getRoot())); }

// The first `count` grapheme clusters of `text`.
icu::UnicodeString leadingCharacters(const icu::UnicodeString& text, int count) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return text.tempSubString(0, count);
  characters->setText(text);
  int32_t end = 0;
  for (int i = 0; i < count; ++i) {
    int32_t next = characters->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return text.tempSubString(0, end);
}

const std::array<LanguageInfo, 30> languages = {{
    {"AR", "العربية", "Arabic"},
    {"yue", "廣東話", "Cantonese"},
    {"ZH", "中文", "Chinese"},
    {"CS", "Čeština", "Czech"},
    {"DA", "Dansk", "Danish"},
    {"NL", "Nederlands", "Dutch"},
    {"EN", "English", "English"},
    {"fil", "Filipino", "Filipino"},
    {"FI", "Suomi", "Finnish"},
    {"FR", "Français", "French"},
    {"DE", "Deutsch", "German"},
    {"EL", "Ελληνικά", "Greek"},
    {"HI", "हिन्दी", "Hindi"},
    {"HU", "Magyar", "Hungarian"},
    {"ID", "Bahasa Indonesia", "Indonesian"},
    {"IT", "Italiano", "Italian"},
    {"JA", "日本語", "Japanese"},
    {"KO", "한국어", "Korean"},
    {"MK", "Македонски", "Macedonian"},
    {"MS", "Bahasa Melayu", "Malay"},
    {"FA", "فارسی", "Persian"},
    {"PL", "Polski", "Polish"},
    {"PT", "Português", "Portuguese"},
    {"RO", "Română", "Romanian"},
    {"RU", "Русский", "Russian"},
    {"ES", "Español", "Spanish"},
    {"SV", "Svenska", "Swedish"},
    {"TH", "ไทย", "Thai"},
    {"TR", "Türkçe", "Turkish"},
    {"VI", "Tiếng Việt", "Vietnamese"},
}};

// Built once, also when first used from several threads (a function-local static).
const std::map<std::string, const LanguageInfo*, std::less<>>& byKey() {
  static const auto map = [] {
    std::map<std::string, const LanguageInfo*, std::less<>> out;
    for (const LanguageInfo& info : languages) out.emplace(info.key(), &info);
    return out;
  }();
  return map;
}

}  // namespace

std::string LanguageInfo::key() const { return lowercased(english); }

std::span<const LanguageInfo> LanguageCatalog::all() { return languages; }

LanguageInfo LanguageCatalog::info(std::string_view value) {
  const auto& map = byKey();
  if (auto found = map.find(lowercased(value)); found != map.end()) return *found->second;
  const icu::UnicodeString text = unicode(value);
  icu::UnicodeString code = leadingCharacters(text, 3);
  code.toUpper(icu::Locale::getRoot());
  icu::UnicodeString endonym = text;
  endonym.toTitle(nullptr, icu::Locale::getRoot());
  return {utf8(code), value.empty() ? "Default" : utf8(endonym), std::string(value)};
}

}  // namespace tamsel::app

std::size_t std::hash<tamsel::app::LanguageInfo>::operator()(const tamsel::app::LanguageInfo& info) const noexcept {
  std::hash<std::string> text;
  std::size_t seed = text(info.code);
  for (const std::string* field : {&info.endonym, &info.english})
    seed ^= text(*field) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  return seed;
}
