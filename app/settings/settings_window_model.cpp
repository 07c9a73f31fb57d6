#include "app/settings/settings_window_model.h"

#include <vector>

namespace tamsel::app {

std::string_view name(DeveloperPage page) {
  switch (page) {
    case DeveloperPage::corrections: return "corrections";
    case DeveloperPage::transcription: return "transcription";
    case DeveloperPage::advanced: return "advanced";
    case DeveloperPage::troubleshooting: return "troubleshooting";
  }
  return "corrections";
}

std::string developerPageTitle(DeveloperPage page) {
  std::string text(name(page));
  text[0] = static_cast<char>(text[0] - 'a' + 'A');  // every raw value starts with a lower-case letter
  return text;
}

std::optional<DeveloperPage> parseDeveloperPage(std::string_view text) {
  for (DeveloperPage page : allDeveloperPages)
    if (name(page) == text) return page;
  return std::nullopt;
}

std::string SettingsSheet::id() const {
  switch (kind) {
    case Kind::audioDevices: return "audioDevices";
    case Kind::developer: return "developer." + std::string(name(page));
    case Kind::acknowledgements: return "acknowledgements";
  }
  return {};
}

SettingsWindowModel::SettingsWindowModel(Environment environment)
    : environment_(std::move(environment)), showDeveloper_(environment_.canary) {}

SettingsWindowModel::~SettingsWindowModel() { *alive_ = false; }

void SettingsWindowModel::setSheet(std::optional<SettingsSheet> sheet) {
  if (sheet_ == sheet) return;
  sheet_ = std::move(sheet);
  notify();
}

void SettingsWindowModel::setShowDeveloper(bool shown) {
  if (showDeveloper_ == shown) return;
  showDeveloper_ = shown;
  notify();
}

void SettingsWindowModel::showAudioDevices() {
  setSheet(SettingsSheet::audioDevices());
  environment_.background.post([this, alive = alive_, report = environment_.deviceReport, main = environment_.main] {
    std::string text = report ? report() : std::string();
    // `alive` is read only on the main thread, where the model also ends.
    main.post([this, alive, text = std::move(text)]() mutable {
      if (!*alive) return;
      if (sheet_ && sheet_->kind == SettingsSheet::Kind::audioDevices && !sheet_->report) {
        setSheet(SettingsSheet::audioDevices(std::move(text)));
      }
    });
  });
}

void SettingsWindowModel::notify() { listeners_.tell(); }

}  // namespace tamsel::app
