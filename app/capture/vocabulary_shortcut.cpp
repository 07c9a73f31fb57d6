#include "app/capture/vocabulary_shortcut.h"

namespace tamsel::app::capture {

std::optional<VocabularyShortcut> VocabularyShortcut::current(const platform::UserDefaults* suite) {
  if (suite == nullptr) return standard();
  std::optional<VocabularyShortcut> shortcut = standard();
  // Read where it lies: the keyboard tap asks for every key press.
  suite->readInPlace(key, [&](const platform::DefaultsValue* value) {
    const auto* stored = value == nullptr ? nullptr : value->get<platform::DefaultsDictionary>();
    if (stored == nullptr) return;
    auto field = [&]<class Kind>(std::string_view name, const Kind*) -> const Kind* {
      auto found = stored->find(name);
      return found == stored->end() ? nullptr : found->second.get<Kind>();
    };
    if (const auto* off = field("off", static_cast<const bool*>(nullptr)); off != nullptr && *off) {
      shortcut.reset();
      return;
    }
    const auto* code = field("keyCode", static_cast<const std::int64_t*>(nullptr));
    const auto* modifiers = field("modifiers", static_cast<const std::int64_t*>(nullptr));
    if (code == nullptr || modifiers == nullptr || *code < 0 || *code > 0xFFFF || *modifiers < 0) return;
    shortcut = VocabularyShortcut{static_cast<std::uint16_t>(*code), static_cast<std::uint64_t>(*modifiers)};
  });
  return shortcut;
}

}  // namespace tamsel::app::capture
