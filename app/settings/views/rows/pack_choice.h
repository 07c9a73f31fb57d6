#pragma once
// PackChoice: which speech-model pack the engine runs, as the pack row's "Change" menu and the developer
// row "Load a pack folder" choose it. A choice is one text: "" the registry's default pack, "local:" and
// an absolute folder path the pack in that folder, anything else a registry pack id. It stores the choice
// under "tamsel.asr.pack" / "tamsel.asr.packID" of the app-group suite (opened afresh for every read and
// write; none: nothing stored) and asks the runtime to switch. It is the only writer of the two keys and
// reads them once, when made. Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/change_signal.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_rows {

class PackChoice {
 public:
  enum class Field { chosen, localPack, failure };
  struct Services {
    // The app-group suite; none when it cannot be opened.
    std::function<std::shared_ptr<platform::UserDefaults>()> openSuite;
    // The modal folder panel (directories only, one of them); none when the user cancelled.
    std::function<std::optional<std::filesystem::path>()> chooseFolderPanel;
    // Text-log lines (prefix "APP").
    std::function<void(std::string_view)> log;
  };

  // The application's one instance, over the real suite, Qt folder dialog and text log.
  static PackChoice& shared();
  // Tests build their own over their collaborators.
  explicit PackChoice(Services services);

  const std::string& chosen() const { return chosen_; }
  const std::optional<std::string>& localPack() const { return localPack_; }
  const std::optional<std::string>& failure() const { return failure_; }
  platform::ChangeSignal<Field>& changes() { return changes_; }

  // Makes `name` the choice, stores it, logs "PACK SWITCH: chosen <name>" and asks for a switch; nothing
  // when it is already the choice.
  void choose(const std::string& name, AppState& appState);
  // Chooses the pack folder just installed (a model made from a checkpoint), logs "PACK SWITCH:
  // installed <folder>" and asks for a switch that posts the model-ready notification when armed; also
  // when it is the choice already (its files are new).
  void chooseInstalledPack(const std::filesystem::path& folder, AppState& appState);
  // Runs the folder panel and chooses the folder when it holds a pack (packRefusal); otherwise
  // `failure` says why and the choice stays.
  void chooseFolder(AppState& appState);
  // Why `folder` is not a pack to choose, in words; none when its weights header reads and it has
  // "vocab.json".
  static std::optional<std::string> packRefusal(const std::filesystem::path& folder);

 private:
  template <class T>
  void assign(T& slot, T value, Field field);

  Services services_;
  std::string chosen_;
  std::optional<std::string> localPack_;
  std::optional<std::string> failure_;
  platform::ChangeSignal<Field> changes_;
};

}  // namespace tamsel::app::settings_rows
