#include "app/settings/views/rows/language_dictation_items.h"

#include <algorithm>

#include <cstdlib>

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/pages/language_token_field.h"
#include "app/capture/tap_guard.h"
#include "app/settings/compositor_binding.h"
#include "app/settings/language_catalog.h"
#include "app/settings/views/rows/key_chooser.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"
#include "common/linux_keys.h"

namespace tamsel::app {

namespace {

using Section = SettingsSectionID;
using views::KeySentence;
using Parts = std::vector<KeySentence::Part>;

std::string lowered(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

views::InlineKeycap plainKey(std::string word, std::string name) {
  return {.glyph = {}, .systemImage = std::nullopt, .word = std::move(word), .name = std::move(name), .size = 12};
}

void addLanguage(AppState& appState, const std::string& english) {
  auto languages = appState.selectedLanguages();
  languages.push_back(english);
  appState.setSelectedLanguages(std::move(languages));
}

}  // namespace

std::vector<SettingsItem> SettingsItems::languages(AppState& appState) {
  std::vector<SettingsItem> items;
  std::vector<std::string> keywords;
  std::vector<std::string> chosen;
  for (const auto& value : appState.selectedLanguages()) {
    const LanguageInfo info = LanguageCatalog::info(value);
    keywords.insert(keywords.end(), {info.endonym, info.english, info.code});
    chosen.push_back(lowered(value));
  }
  keywords.insert(keywords.end(), {"add", "remove"});
  AppState* state = &appState;
  items.emplace_back("languages.list", Section::languages, std::string(title(Section::languages)), std::nullopt, keywords,
                     std::nullopt, nullptr, [state](QWidget* parent) -> QWidget* {
                       return new settings_pages::LanguageTokenField(*state, false, parent);
                     });
  for (const LanguageInfo& language : LanguageCatalog::all()) {
    if (std::ranges::find(chosen, lowered(language.english)) != chosen.end()) continue;
    const std::string phrase = "not one of your languages";
    const std::string detail = language.endonym == language.english ? phrase : language.english + " \u00B7 " + phrase;
    const std::string english = language.english;
    const auto add = [state, english] { addLanguage(*state, english); };
    items.push_back(SettingsItem("languages.add." + language.code, Section::languages, language.endonym, detail,
                                 {language.english, language.code, "add"}, std::nullopt, add,
                                 [title = language.endonym, detail, add](QWidget* parent) -> QWidget* {
                                   auto* button = new QPushButton("Add");
                                   button->setObjectName("addLanguage");
                                   QObject::connect(button, &QPushButton::clicked, button, add);
                                   return new views::SettingLine({.icon = "plus", .title = title, .detail = detail},
                                                                        button, parent);
                                 })
                        .onlyInSearch());
  }
  return items;
}

std::vector<KeySentence> SettingsItems::shortcutSentences(const AppState& appState) {
  Parts keys;
  for (auto key : appState.dictationKeys()) {
    if (!keys.empty()) keys.push_back(KeySentence::text(" or "));
    keys.push_back(KeySentence::key(views::InlineKeycap::forKey(key, 12)));
  }
  const Parts handsFree{KeySentence::key(views::InlineKeycap::forKey(appState.handsFreeSwitch(), 12))};
  const auto ret = KeySentence::key(plainKey("\u21A9", "Return"));
  const auto shift = KeySentence::key(plainKey("\u21E7", "Shift"));
  const auto escape = KeySentence::key(plainKey(std::string(common::LinuxKeys::escape), "Escape"));
  const std::string s0 = KeySentence::slot(0), s1 = KeySentence::slot(1);
  return {
      KeySentence("Push-to-talk: hold " + s0 + ", speak, let go", {keys}),
      KeySentence("Hands-free: tap " + s0 + "; tap it again to finish", {keys}),
      KeySentence("Holding? Press " + s0 + " to stay hands-free", {handsFree}),
      KeySentence("In hands-free, " + s0 + " finishes and sends", {{ret}}),
      KeySentence(s0 + " sends and keeps listening", {{shift, ret}}),
      KeySentence(s0 + " and tap " + s1 + ": always listening, speech follows focus", {{shift}, keys}),
      KeySentence(s0 + " cancels", {{escape}}),
  };
}

std::vector<SettingsItem> SettingsItems::dictation(AppState& appState, const AddWordShortcutRow::Services& addWord) {
  AppState* state = &appState;
  std::vector<SettingsItem> items;
  const auto chooserLine = [state](const char* icon, const char* title, KeyChooser::Role role) {
    return [state, icon, title, role](QWidget* parent) -> QWidget* {
      return new views::SettingLine({.icon = icon, .title = title}, new KeyChooser(*state, role), parent);
    };
  };
  items.emplace_back("dictation.hotkey", Section::dictation, "Dictation key",
                     "Hold it for push-to-talk; tap it for hands-free.",
                     std::vector<std::string>{"hotkey", "shortcut", "push-to-talk", "hands-free", "option", "command",
                                              "control", "ctrl", "alt", "altgr", "super",
                                              std::string(common::name(appState.dictationKeys().front()))},
                     std::nullopt, nullptr, chooserLine("keyboard", "Dictation key", KeyChooser::Role::dictation));
  items.emplace_back("dictation.switch", Section::dictation, "Hands-free switch",
                     "Press it while you hold the dictation key: Tamsel keeps listening after you let go.",
                     std::vector<std::string>{"hands-free", "lock", "keep listening", "command",
                                              std::string(common::name(appState.handsFreeSwitch()))},
                     std::nullopt, nullptr, chooserLine("lock", "Hands-free switch", KeyChooser::Role::handsFreeSwitch));
  // On Wayland the key reaches Tamsel only through the desktop: the line that binds it there.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* currentDesktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (auto binding = compositorBinding(wayland != nullptr && *wayland != '\0', currentDesktop ? currentDesktop : "",
                                       appState.dictationKeys().front(), capture::currentExecutablePath().string())) {
    items.emplace_back("dictation.compositor", Section::dictation, "Dictation key on " + binding->desktop,
                       "Paste this into " + binding->where + ".",
                       std::vector<std::string>{"wayland", "compositor", "binding", "shortcut", binding->desktop},
                       std::nullopt, nullptr, [binding = *binding](QWidget* parent) -> QWidget* {
                         auto* box = new QWidget(parent);
                         auto* stack = new QVBoxLayout(box);
                         stack->setContentsMargins(0, 0, 0, 0);
                         stack->addWidget(new views::SettingLine(
                             {.icon = "keyboard", .title = "Dictation key on " + binding.desktop}, nullptr, box));
                         auto* text = new QLabel(QString::fromStdString(binding.text), box);
                         text->setObjectName("compositorBinding");
                         text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                         // Wrapped between its words (a copy still takes each line whole): unwrapped, a
                         // long program path held the settings window wider than a small screen.
                         text->setWordWrap(true);
                         QFont mono("monospace");
                         mono.setStyleHint(QFont::Monospace);
                         text->setFont(mono);
                         text->setContentsMargins(26 + 11, 0, 0, 0);
                         stack->addWidget(text);
                         return box;
                       });
  }
  items.emplace_back("dictation.add-word", Section::dictation, "Add selection to vocabulary", std::nullopt,
                     std::vector<std::string>{"vocabulary", "word", "add", "shortcut", "selection", "service"},
                     std::nullopt, nullptr,
                     [addWord](QWidget* parent) -> QWidget* { return new AddWordShortcutRow(addWord, parent); });
  const auto sentences = shortcutSentences(appState);
  items.emplace_back("dictation.shortcuts", Section::dictation, "Keyboard shortcuts", std::nullopt,
                     std::vector<std::string>{"push-to-talk", "hands-free", "hold", "tap", "send", "cancel",
                                              "always listening", "return", "escape"},
                     std::nullopt, nullptr, [sentences](QWidget* parent) -> QWidget* {
                       auto* list = new QWidget(parent);
                       list->setObjectName("shortcutList");
                       auto* stack = new QVBoxLayout(list);
                       stack->setContentsMargins(0, 0, 0, 0);
                       stack->setSpacing(8);
                       stack->addWidget(new views::SettingLine({.icon = "command", .title = "Keyboard shortcuts"},
                                                                      nullptr, list));
                       auto* lines = new QVBoxLayout;
                       lines->setSpacing(9);
                       // Under the row title: a tile and its gap in.
                       lines->setContentsMargins(26 + 11, 0, 0, 0);
                       for (const auto& sentence : sentences) {
                         auto* view = new views::KeySentenceView(sentence, list);
                         view->setObjectName("shortcutSentence");
                         QFont font = view->font();
                         font.setPointSizeF(13);
                         view->setFont(font);
                         QPalette palette = view->palette();
                         palette.setColor(QPalette::WindowText, views::Ov::ink(0.7).resolve(*list));
                         view->setPalette(palette);
                         lines->addWidget(view);
                       }
                       stack->addLayout(lines);
                       return list;
                     });
  return items;
}

}  // namespace tamsel::app
