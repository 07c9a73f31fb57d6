#pragma once
// The languages and dictation sections' items. Languages: the token field of the chosen ones, then a
// search-only entry per other catalogue language that adds it. Dictation: the dictation key, the
// hands-free switch, the add-word shortcut and the keyboard shortcuts written as sentences with
// keycaps. Plain functions of what they read; main thread.
#include <vector>

#include "app/settings/settings_item.h"
#include "app/settings/views/rows/add_word_shortcut_row.h"
#include "app/views/kit/key_sentence.h"

namespace tamsel::app {

class AppState;

namespace SettingsItems {
std::vector<SettingsItem> languages(AppState& appState);
// `addWord`: what the add-word shortcut row reads and records with.
std::vector<SettingsItem> dictation(AppState& appState, const AddWordShortcutRow::Services& addWord);
// The seven shortcut sentences for these keys, in order.
std::vector<views::KeySentence> shortcutSentences(const AppState& appState);
}  // namespace SettingsItems

}  // namespace tamsel::app
