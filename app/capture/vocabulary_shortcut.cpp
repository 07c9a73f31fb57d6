#include "app/capture/vocabulary_shortcut.h"

namespace tamsel::app::capture {

std::optional<VocabularyShortcut> VocabularyShortcut::current(const platform::UserDefaults* suite) {
  if (suite == nullptr) return standard();
  const auto stored = suite->dictionaryForKey(key);
  if (!stored) return standard();
  auto field = [&](std::string_view name) -> const platform::DefaultsValue* {
    auto found = stored->find(name);
    return found == stored->end() ? nullptr : &found->second;
  };
  if (const auto* off = field("off"); off != nullptr && off->get<bool>() != nullptr && *off->get<bool>()) {
    return std::nullopt;
  }
  const auto* code = field("keyCode");
  const auto* modifiers = field("modifiers");
  if (code == nullptr || modifiers == nullptr || code->get<std::int64_t>() == nullptr ||
      modifiers->get<std::int64_t>() == nullptr) {
    return standard();
  }
  const auto codeValue = *code->get<std::int64_t>();
  const auto modifierValue = *modifiers->get<std::int64_t>();
  if (codeValue < 0 || codeValue > 0xFFFF || modifierValue < 0) return standard();
  return VocabularyShortcut{static_cast<std::uint16_t>(codeValue), static_cast<std::uint64_t>(modifierValue)};
}

}  // namespace tamsel::app::capture
