#pragma once
// SettingsModelSummary: the model section's view of the model in use (pack name, chosen mods, how many
// other mods are installed). The pack row and the settings window ask it to refresh; each refresh reads
// the disk on the shared pool and assigns its own result on the main thread. Overlapping refreshes are
// neither cancelled nor merged, so the last one to finish wins. Observers hear only real changes.
#include <functional>

#include "platform/async/change_signal.h"
#include "app/state/model_summary.h"
#include "platform/async/executor.h"

namespace tamsel::app::settings_rows {

class SettingsModelSummary {
 public:
  enum class Field { summary };
  struct Services {
    platform::async::Executor main;
    std::function<ModelSummary()> read;  // ModelSummary::read over the app-group suite; any thread
  };

  // The application's one instance, made on first use over `services` (later calls ignore them).
  static SettingsModelSummary& shared(const Services& services);
  // Starts as the loaded pack's name (else "Speech model"), no mods and none available.
  explicit SettingsModelSummary(Services services);

  const ModelSummary& summary() const { return summary_; }
  void setSummary(ModelSummary value);
  platform::ChangeSignal<Field>& changes() { return changes_; }

  // Starts one background read and returns at once. Main thread.
  void refresh();

 private:
  Services services_;
  ModelSummary summary_;
  platform::ChangeSignal<Field> changes_;
};

}  // namespace tamsel::app::settings_rows
