#include "app/capture/vocabulary_shortcut.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/linux_keys.h"
#include "platform/event_tap/event_tap.h"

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

void VocabularyShortcut::save(const std::optional<VocabularyShortcut>& shortcut, platform::UserDefaults* suite) {
  if (suite == nullptr) return;
  platform::DefaultsDictionary stored;
  if (shortcut) {
    stored = {{"keyCode", static_cast<std::int64_t>(shortcut->keyCode)},
              {"modifiers", static_cast<std::int64_t>(shortcut->modifiers & 0x7FFFFFFFFFFFFFFF)}};
  } else {
    stored = {{"off", true}};
  }
  (void)suite->set(std::move(stored), key);
}

std::string VocabularyShortcut::keyName(std::uint16_t keyCode, const platform::event_tap::KeyNames& names) {
  auto text = names.text(keyCode);
  if (!text || text->empty()) return "#" + std::to_string(keyCode);
  auto upper = icu::UnicodeString::fromUTF8(*text).toUpper(icu::Locale::getRoot());
  std::string out;
  upper.toUTF8String(out);
  return out;
}

std::string VocabularyShortcut::modifiersLabel(std::uint64_t modifiers) {
  namespace Flags = platform::event_tap::EventFlags;
  namespace Keys = common::LinuxKeys;
  std::string out;
  const auto add = [&out](std::string_view key) { (out += key) += Keys::plus; };
  if (modifiers & Flags::control) add(Keys::ctrl);
  if (modifiers & Flags::option) add(Keys::alt);
  if (modifiers & Flags::shift) add(Keys::shift);
  if (modifiers & Flags::command) add(Keys::super);
  return out;
}

std::string VocabularyShortcut::label(const platform::event_tap::KeyNames& names) const {
  return modifiersLabel(modifiers) + keyName(keyCode, names);
}

}  // namespace tamsel::app::capture
