#include "app/settings/views/rows/audio_items.h"

#include <algorithm>

#include <QPushButton>

#include "app/capture/audio_device_preferences.h"
#include "app/settings/views/rows/level_bar.h"
#include "app/settings/views/rows/microphone_selection.h"
#include "app/settings/views/rows/microphone_selection_bar.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"
#include "app/state/input_device_info.h"
#include "platform/ui/symbols.h"

namespace tamsel::app {

namespace {

using Section = SettingsSectionID;

const SettingsGroup microphonesGroup{.id = "audio.microphones", .title = "Microphones, in order of preference"};
const SettingsGroup graveyardGroup{.id = "audio.graveyard", .title = "Graveyard"};

std::string joinedNames(const std::vector<AppState::PriorityListDevice>& devices) {
  std::string names;
  for (const auto& entry : devices) names += (names.empty() ? "" : ", ") + entry.device.name;
  return names;
}

// A SettingLine with a push button as its accessory.
QWidget* lineWithButton(QWidget* parent, views::SettingLine::Content content, const QString& title,
                        const char* objectName, std::function<void()> action, const char* symbol = nullptr) {
  auto* button = new QPushButton(title);
  button->setObjectName(objectName);
  // In the button's own text colour: the theme's symbol is dark whatever the palette.
  if (symbol != nullptr)
    button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, button->iconSize().width(),
                                                     button->palette().color(QPalette::ButtonText),
                                                     button->devicePixelRatioF())));
  QObject::connect(button, &QPushButton::clicked, button, std::move(action));
  return new views::SettingLine(std::move(content), button, parent);
}

SettingsItem::Row plainLine(std::string title, std::optional<std::string> detail) {
  return [title, detail](QWidget* parent) -> QWidget* {
    return new views::SettingLine({.icon = std::nullopt, .title = title, .detail = detail}, nullptr, parent);
  };
}

}  // namespace

std::vector<SettingsItem> SettingsItems::audio(const AudioSectionServices& services) {
  AppState& state = services.rows.appState;
  const MicrophoneRowContext rows = services.rows;
  std::vector<SettingsItem> items;

  const auto priority = state.priorityListDevices();
  std::vector<std::string> order;
  for (const auto& entry : priority) order.push_back(entry.device.uid);
  const auto active = state.activeInputDeviceUID();
  std::vector<AppState::PriorityListDevice> silentList;
  for (const auto& entry : priority)
    if (services.silent.contains(entry.device.uid) && entry.device.uid != active) silentList.push_back(entry);
  const auto isSilent = [&](const std::string& uid) {
    return std::ranges::any_of(silentList, [&](const auto& entry) { return entry.device.uid == uid; });
  };
  std::vector<std::string> selected;
  for (const auto& uid : order)
    if (rows.selection.uids().contains(uid)) selected.push_back(uid);
  std::vector<AppState::PriorityListDevice> retired;
  for (const auto& entry : state.hiddenAndOfflineDevices())
    if (state.hiddenDeviceUIDs().contains(entry.device.uid)) retired.push_back(entry);

  // 1. The input level.
  items.emplace_back("audio.level", Section::audio, "Input level", state.activeInputDeviceName(),
                     std::vector<std::string>{"loudness", "lufs", "meter", "peak", "clipping", "gain"}, std::nullopt,
                     nullptr, [rows](QWidget* parent) -> QWidget* {
                       return new LevelBarRow(rows.appState, rows.clock, rows.main, parent);
                     });

  // 2. The microphones, numbered by their place in the whole list.
  AppState* appState = &state;
  for (std::size_t index = 0; index < priority.size(); ++index) {
    const auto& entry = priority[index];
    if (isSilent(entry.device.uid) && !services.showSilent) continue;
    const std::string uid = entry.device.uid;
    items.push_back(SettingsItem("audio.mic." + uid, Section::audio, entry.device.name, subtitle(entry.device),
                                 {"microphone", "input", "device"}, std::nullopt,
                                 [appState, uid, order] {
                                   appState->setMainListOrder(capture::AudioDevicePreferences::dragging(uid, order.front(), order));
                                 },
                                 [rows, entry, index](QWidget* parent) -> QWidget* {
                                   return new MicrophoneRow(rows, entry.device, entry.isOnline, static_cast<int>(index),
                                                            false, parent);
                                 })
                        .grouped(microphonesGroup));
  }

  // 3. The silent ones.
  if (!silentList.empty()) {
    const std::string names = joinedNames(silentList);
    const auto count = static_cast<qlonglong>(silentList.size());
    const bool shown = services.showSilent;
    const auto toggle = services.setShowSilent;
    items.push_back(SettingsItem("audio.silent", Section::audio, "Silent right now", names,
                                 {"silent", "no signal", "virtual"}, std::nullopt, nullptr,
                                 [names, count, shown, toggle](QWidget* parent) -> QWidget* {
                                   return lineWithButton(parent,
                                                         {.icon = "speaker.slash",
                                                          .title = QString("%1 silent right now").arg(count).toStdString(),
                                                          .detail = names},
                                                         shown ? "Fold" : "Show", "toggleSilent",
                                                         [toggle, shown] { if (toggle) toggle(!shown); });
                                 })
                        .grouped(microphonesGroup));
  }

  // 4. The bulk bar.
  if (!selected.empty()) {
    items.push_back(SettingsItem("audio.selection", Section::audio, "Selected microphones", std::nullopt, {},
                                 std::nullopt, nullptr,
                                 [rows, selected](QWidget* parent) -> QWidget* {
                                   return new MicrophoneSelectionBar(rows.appState, selected, rows.selection, parent);
                                 })
                        .grouped(microphonesGroup));
  }

  // 5. The retired ones, or the area to retire one.
  for (const auto& entry : retired) {
    const std::string uid = entry.device.uid;
    items.push_back(SettingsItem("audio.mic." + uid, Section::audio, entry.device.name, subtitle(entry.device),
                                 {"microphone", "input", "device", "graveyard", "retired", "hidden"}, std::nullopt,
                                 [appState, uid] { appState->setDeviceHidden(uid, false); },
                                 [rows, entry](QWidget* parent) -> QWidget* {
                                   return new MicrophoneRow(rows, entry.device, entry.isOnline, 0, true, parent);
                                 })
                        .grouped(graveyardGroup));
  }
  if (retired.empty()) {
    items.push_back(SettingsItem("audio.graveyard.empty", Section::audio, "Graveyard", std::nullopt,
                                 {"graveyard", "retire", "hide", "hidden"}, std::nullopt, nullptr,
                                 [rows](QWidget* parent) -> QWidget* {
                                   return new GraveyardDropRow(rows.appState, rows.selection, parent);
                                 })
                        .grouped(graveyardGroup));
  }

  // 6. Hearing oneself.
  const auto hearToggle = [appState] { appState->setHearYourself(!appState->hearYourself()); };
  items.emplace_back("audio.hear", Section::audio, "Hear yourself", "Your microphone, played back one second late.",
                     std::vector<std::string>{"monitor", "playback", "listen"}, std::nullopt, hearToggle,
                     [appState, hearToggle](QWidget* parent) -> QWidget* {
                       const bool on = appState->hearYourself();
                       return lineWithButton(parent, {.icon = "headphones", .title = "Hear yourself"},
                                             on ? "Stop" : "Listen", "hearYourself", hearToggle,
                                             on ? "stop.fill" : "play.fill");
                     });

  // 7, 8. Sounds and ducking: the audio settings views' rows.
  const std::string soundsDetail = "When dictation starts and stops";
  items.emplace_back("audio.sounds", Section::audio, "Sounds", soundsDetail,
                     std::vector<std::string>{"sound effects", "beep", "keyboards", "custom"}, std::nullopt, nullptr,
                     services.soundsRow ? services.soundsRow : plainLine("Sounds", soundsDetail));
  const std::string duckDetail = "Music and video get quieter while you dictate. Tamsel's own sounds aren't ducked.";
  items.emplace_back("audio.duck", Section::audio, "Duck other apps while dictating", duckDetail,
                     std::vector<std::string>{"volume", "quieter", "music", "lower"}, std::nullopt,
                     [appState] { appState->setLowerVolumeDuringDictation(!appState->lowerVolumeDuringDictation()); },
                     services.duckRow ? services.duckRow : plainLine("Duck other apps while dictating", duckDetail));
  return items;
}

}  // namespace tamsel::app
