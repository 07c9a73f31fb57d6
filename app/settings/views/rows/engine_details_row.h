#pragma once
// EngineDetailsRow: the developer row "What the engine runs with": the model in its detail line and a
// "Show"/"Hide" button that opens the full engine configuration (EngineRows) under the title. The
// configuration is read each time the row is shown, not while it stays on screen, so a pack switch shows
// after the row is shown again. Main thread.
#include <functional>
#include <optional>

#include <QWidget>

#include "app/settings/views/pages/engine_configuration.h"
#include "app/settings/views/pages/engine_rows.h"

class QPushButton;

namespace tamsel::app::settings_rows {

class EngineDetailsRow : public QWidget {
 public:
  struct Services {
    std::function<settings_pages::EngineConfiguration()> read;  // EngineConfiguration::read over the app-group suite
    platform::UserDefaults* suite = nullptr;           // for the buffer-cache row
    settings_pages::BufferCacheLimit::Log log;
  };
  EngineDetailsRow(std::optional<settings_pages::EngineConfiguration> engine, Services services, QWidget* parent = nullptr);

  const std::optional<settings_pages::EngineConfiguration>& engine() const { return engine_; }
  bool isOpen() const { return open_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void rebuild();

  Services services_;
  std::optional<settings_pages::EngineConfiguration> engine_;
  bool open_ = false;
};

}  // namespace tamsel::app::settings_rows
