#include "engine/adapter/chosen_languages.h"

#include <algorithm>
#include <cstdlib>

#include "engine/streaming/asr_language.h"

namespace tamsel::engine::adapter::ChosenLanguages {
namespace {

std::string joined(std::span<const std::string> items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

std::vector<std::string> load(const platform::UserDefaults* defaults, std::string_view key) {
  if (!defaults) return {};
  auto stored = defaults->stringArrayForKey(key).value_or(std::vector<std::string>{});
  std::erase_if(stored, [](const std::string& item) { return item.empty(); });
  return stored;
}

std::vector<std::string> seeded(std::span<const std::string> preferred) {
  std::vector<ASRLanguage> found;
  for (const auto& identifier : preferred) {
    auto language = ASRLanguage::fromLocaleIdentifier(identifier);
    if (language && std::ranges::find(found, *language) == found.end()) found.push_back(*language);
  }
  std::vector<std::string> names;
  for (const auto& language : found) names.push_back(language.displayName());
  return names;
}

std::vector<std::string> systemPreferred(const std::function<std::optional<std::string>(const char*)>& environment) {
  std::vector<std::string> entries;
  auto add = [&](std::string_view entry) {
    const std::string code(entry.substr(0, entry.find_first_of("_.")));
    if (!code.empty() && code != "C" && code != "POSIX") entries.push_back(code);
  };
  if (auto list = environment("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return entries;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = environment(name); value && !value->empty()) {
      add(*value);
      break;
    }
  }
  return entries;
}

std::vector<std::string> systemPreferred() {
  return systemPreferred([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

std::optional<std::string> seedIfUnset(platform::UserDefaults* defaults, std::span<const std::string> preferred) {
  if (!defaults || defaults->objectForKey(key)) return std::nullopt;
  const auto languages = seeded(preferred);
  platform::DefaultsArray stored;
  for (const auto& language : languages) stored.push_back(platform::DefaultsValue(language));
  (void)defaults->set(platform::DefaultsValue(std::move(stored)), key);
  return "LANGUAGE: chosen languages seeded from the system (" + joined(preferred) +
         "): " + (languages.empty() ? std::string("none the model knows, so no language is named to it") : joined(languages));
}

}  // namespace tamsel::engine::adapter::ChosenLanguages
