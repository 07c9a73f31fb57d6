#pragma once
// PackPicker: the pack row's "Change" menu (canary builds): the registry's default pack first under its
// own name (choosing it stores no id, so the registry may change its default), the other registry packs
// (caption and aligner packs left out), and the last pack folder as "Folder: <name>". The current choice
// is checked; picking an entry goes through PackChoice. The registry list is loaded once, when the
// picker is made; until it answers (or when it fails) only the folder is offered, and with neither the
// picker shows nothing. Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/settings/views/rows/pack_choice.h"
#include "engine/packs/registry/pack_registry.h"
#include "platform/async/task.h"

class QPushButton;

namespace tamsel::app::settings_rows {

class PackPicker : public QWidget {
 public:
  // The registry's packs and default id for this platform's runtime; none when the registry fails.
  using Load = std::function<platform::async::Async<std::optional<engine::MLXPackStore::Available>>()>;
  struct Entry {
    std::string tag;  // the choice the entry makes
    std::string text;
    bool operator==(const Entry&) const = default;
  };

  PackPicker(AppState& appState, PackChoice& choice, platform::async::Executor main, Load load, QWidget* parent = nullptr);
  ~PackPicker() override;

  // The entries in menu order over the loaded (already filtered) packs.
  static std::vector<Entry> entries(const std::vector<engine::MLXPackStore::Pack>& packs,
                                    const std::optional<std::string>& defaultID, const std::optional<std::string>& localPack);
  // The packs the menu may offer: neither caption nor aligner packs, in the registry's order.
  static std::vector<engine::MLXPackStore::Pack> offered(std::vector<engine::MLXPackStore::Pack> packs);
  // The "Change" button; none while there is nothing to offer.
  QPushButton* button() const { return button_; }

 private:
  void rebuild();

  AppState& appState_;
  PackChoice& choice_;
  std::vector<engine::MLXPackStore::Pack> packs_;
  std::optional<std::string> defaultID_;
  QPushButton* button_ = nullptr;
  std::uint64_t observer_ = 0;
  std::optional<platform::async::Task<void>> loading_;
};

}  // namespace tamsel::app::settings_rows
