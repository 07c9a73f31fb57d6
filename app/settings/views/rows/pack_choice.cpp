#include "app/settings/views/rows/pack_choice.h"

#include <QFileDialog>

#include "app/state/app_state.h"
#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"
#include "engine/adapter/engine_settings.h"
#include "engine/packs/loading/mlx_pack.h"
#include "platform/os/clock.h"

namespace tamsel::app::settings_rows {
namespace {

namespace Keys = engine::adapter::QwenEngineSettings::Keys;
constexpr std::string_view localPrefix = "local:";

}  // namespace

PackChoice& PackChoice::shared() {
  static PackChoice* choice = new PackChoice({
      .openSuite = []() -> std::shared_ptr<platform::UserDefaults> {
        auto suite = platform::UserDefaults::open(common::TamselLog::appGroup(), platform::Clock::monotonic());
        return suite ? *suite : nullptr;
      },
      .chooseFolderPanel = []() -> std::optional<std::filesystem::path> {
        const QString folder = QFileDialog::getExistingDirectory(nullptr, QString(), QString(), QFileDialog::ShowDirsOnly);
        if (folder.isEmpty()) return std::nullopt;
        return std::filesystem::path(folder.toStdString());
      },
      .log = [](std::string_view line) { common::TamselLog::write("APP", line); },
  });
  return *choice;
}

PackChoice::PackChoice(Services services) : services_(std::move(services)) {
  auto suite = services_.openSuite ? services_.openSuite() : nullptr;
  if (!suite) return;
  localPack_ = suite->stringForKey(Keys::pack);
  chosen_ = localPack_ ? std::string(localPrefix) + *localPack_ : suite->stringForKey(Keys::packID).value_or("");
}

template <class T>
void PackChoice::assign(T& slot, T value, Field field) {
  if (slot == value) return;
  slot = std::move(value);
  changes_.tell(field);
}

void PackChoice::choose(const std::string& name, AppState& appState) {
  if (name == chosen_) return;
  assign(chosen_, name, Field::chosen);
  if (auto suite = services_.openSuite ? services_.openSuite() : nullptr) {
    if (name.starts_with(localPrefix)) {
      (void)suite->set(platform::DefaultsValue(name.substr(localPrefix.size())), Keys::pack);
    } else {
      suite->removeObject(Keys::pack);
      if (name.empty()) suite->removeObject(Keys::packID);
      else (void)suite->set(platform::DefaultsValue(name), Keys::packID);
    }
  }
  if (services_.log) services_.log("PACK SWITCH: chosen " + (name.empty() ? std::string("the default") : name));
  appState.switchPack();
}

std::optional<std::string> PackChoice::packRefusal(const std::filesystem::path& folder) {
  if (auto header = engine::MLXPack::header(folder); !header) return engine::describe(header.error());
  if (std::error_code error; !std::filesystem::exists(folder / engine::MLXPack::vocabFile, error)) return "This folder has no tokenizer.";
  return std::nullopt;
}

void PackChoice::chooseFolder(AppState& appState) {
  auto folder = services_.chooseFolderPanel ? services_.chooseFolderPanel() : std::nullopt;
  if (!folder) return;
  if (auto refusal = packRefusal(*folder)) {
    assign(failure_, refusal, Field::failure);
    return;
  }
  const std::string path = folder->string();
  assign(localPack_, std::optional<std::string>(path), Field::localPack);
  assign(failure_, std::optional<std::string>(), Field::failure);
  choose(std::string(localPrefix) + path, appState);
}

void PackChoice::chooseInstalledPack(const std::filesystem::path& folder, AppState& appState) {
  const std::string path = folder.string();
  assign(localPack_, std::optional<std::string>(path), Field::localPack);
  assign(failure_, std::optional<std::string>(), Field::failure);
  const std::string name = std::string(localPrefix) + path;
  assign(chosen_, name, Field::chosen);
  if (auto suite = services_.openSuite ? services_.openSuite() : nullptr)
    (void)suite->set(platform::DefaultsValue(path), Keys::pack);
  if (services_.log) services_.log("PACK SWITCH: installed " + path);
  appState.switchToInstalledPack();
}

}  // namespace tamsel::app::settings_rows
