#pragma once
// LocalPackRow: the developer row "Load a pack folder": the folder tile and title over the refusal of the
// last folder choice, else the last folder (home written "~"); "Load again" while that folder is not the
// current choice, and "Choose…", which runs the folder panel. Redrawn when the choice changes.
#include <cstdint>
#include <string>

#include <QWidget>

#include "app/settings/views/rows/pack_choice.h"

namespace tamsel::app::settings_rows {

class LocalPackRow : public QWidget {
 public:
  // `home` is the user's home folder, written "~" in the detail.
  LocalPackRow(AppState& appState, PackChoice& choice, std::string home, QWidget* parent = nullptr);
  ~LocalPackRow() override;

 private:
  void rebuild();

  AppState& appState_;
  PackChoice& choice_;
  std::string home_;
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::app::settings_rows
