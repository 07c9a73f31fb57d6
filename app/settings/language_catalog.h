#pragma once
// The 30 dictation languages the recogniser supports, each with a short display code, its own name
// and its English name. Settings store a language by its English name; the catalogue turns any
// stored text back into a language to show, making up a plausible entry for a text it does not know.
#include <span>
#include <string>
#include <string_view>

namespace tamsel::app {

struct LanguageInfo {
  std::string code;     // two upper-case letters, or a lower-case three-letter code ("yue")
  std::string endonym;  // the language's name in itself
  std::string english;  // also what settings store

  const std::string& id() const { return english; }
  const std::string& value() const { return english; }
  // The English name in lower case (no locale).
  std::string key() const;
  bool operator==(const LanguageInfo&) const = default;
};

namespace LanguageCatalog {
// Alphabetical by English name.
std::span<const LanguageInfo> all();
// The entry whose English name equals `value` ignoring case; else one made up from `value`: its
// first three characters in upper case, `value` capitalised word by word ("Default" when empty),
// and `value` itself. Codes and endonyms are not looked up.
LanguageInfo info(std::string_view value);
}  // namespace LanguageCatalog

}  // namespace tamsel::app

template <>
struct std::hash<tamsel::app::LanguageInfo> {
  std::size_t operator()(const tamsel::app::LanguageInfo& info) const noexcept;
};
