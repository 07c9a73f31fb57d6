#include "app/settings/views/rows/developer_items.h"

#include <QCheckBox>
#include <QPushButton>

#include "app/settings/views/rows/add_word_shortcut_row.h"
#include "app/settings/views/rows/local_pack_row.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"

namespace tamsel::app {
namespace {

using Section = SettingsSectionID;
using views::SettingLine;
using Strings = std::vector<std::string>;

}  // namespace

void SettingsItems::toggleOverlay(const DeveloperSectionServices& s, bool on) {
  s.appState.setDebugEnabled(on);
  if (on && s.showDebugPanel) s.showDebugPanel();
  if (!on && s.closeDebugPanel) s.closeDebugPanel();
}

std::vector<SettingsItem> SettingsItems::developer(const DeveloperSectionServices& s, SettingsWindowModel& model) {
  AppState& state = s.appState;
  std::vector<SettingsItem> items = {
      SettingsItem("developer.local-pack", Section::developer, "Load a pack folder", std::nullopt,
                   {"developer", "pack", "folder", "local", "research", "vortel"}, std::nullopt, {},
                   [&state, choice = s.choice, home = s.home](QWidget* parent) -> QWidget* {
                     if (choice) return new settings_rows::LocalPackRow(state, *choice, home, parent);
                     return new SettingLine({.icon = "folder.badge.plus", .title = "Load a pack folder"}, nullptr, parent);
                   }),
      SettingsItem("developer.engine", Section::developer, "What the engine runs with", std::nullopt,
                   {"precision", "quantization", "encoder", "decoder", "pulse", "policy", "cache", "pack"}, std::nullopt, {},
                   [engine = s.engine](QWidget* parent) -> QWidget* {
                     return new settings_rows::EngineDetailsRow(std::nullopt, engine, parent);
                   }),
  };
  for (DeveloperPage page : allDeveloperPages) {
    const std::string title = developerPageTitle(page);
    const auto open = [&model, page] { model.setSheet(SettingsSheet::developer(page)); };
    items.push_back(SettingsItem("developer." + std::string(name(page)), Section::developer, title, std::nullopt, {"developer"},
                                 std::nullopt, open, [title, open](QWidget* parent) -> QWidget* {
                                   auto* button = new QPushButton("Open\u2026");
                                   button->setObjectName("openPage");
                                   QObject::connect(button, &QPushButton::clicked, button, open);
                                   return new SettingLine({.icon = "hammer", .title = title}, button, parent);
                                 }));
  }
  const auto services = s;
  items.push_back(SettingsItem("developer.multilang", Section::developer, "multilang header", std::nullopt,
                               {"multilang", "language", "header", "languages", "detect"}, std::nullopt, {},
                               [recognition = s.recognition](QWidget*) -> QWidget* { return settings_rows::multilangToggle(recognition); }));
  items.push_back(SettingsItem(
      "developer.overlay", Section::developer, "Debug overlay", std::nullopt, {"developer", "debug"}, std::nullopt,
      [services, &state] { toggleOverlay(services, !state.debugEnabled()); },
      [services, &state](QWidget* parent) -> QWidget* {
        auto* toggle = new QCheckBox;
        toggle->setObjectName("debugOverlay");
        toggle->setAccessibleName("Debug overlay");
        toggle->setChecked(state.debugEnabled());
        QObject::connect(toggle, &QCheckBox::clicked, toggle, [services](bool on) { toggleOverlay(services, on); });
        return new SettingLine({.icon = "ladybug", .title = "Debug overlay"}, toggle, parent);
      }));
  items.push_back(SettingsItem("developer.commit-only", Section::developer, "Apps without provisional text", std::nullopt,
                               {"developer", "iterm", "terminal", "marked text", "commit", "provisional"}, std::nullopt, {},
                               [suite = s.recognition.suite](QWidget* parent) -> QWidget* {
                                 return new CommitOnlyAppsField(suite, parent);
                               }));
  items.push_back(SettingsItem("developer.field-ring", Section::developer, "Highlight the field being dictated into", std::nullopt,
                               {"developer", "outline", "ring", "field", "highlight"}, std::nullopt, {},
                               [suite = s.recognition.suite](QWidget*) -> QWidget* { return settings_rows::fieldRingToggle(suite); }));
  return items;
}

std::vector<SettingsItem> SettingsItems::vocabularyExperiments(const DeveloperSectionServices& s) {
  return {SettingsItem("developer.vocabulary-layout", Section::developer, "Where your words go (experiment)",
                       "How your vocabulary sits in the prompt. From your next dictation.",
                       {"layout", "history", "language", "english", "forced", "relanguage", "experiment"}, std::nullopt, {},
                       [recognition = s.recognition](QWidget*) -> QWidget* { return settings_rows::historyLayoutPicker(recognition); })};
}

std::vector<SettingsItem> SettingsItems::developerSection(const DeveloperSectionServices& s, SettingsWindowModel& model) {
  auto items = developer(s, model);
  if (s.recognition.canary) {
    auto experiments = vocabularyExperiments(s);
    std::move(experiments.begin(), experiments.end(), std::back_inserter(items));
  }
  return items;
}

}  // namespace tamsel::app
