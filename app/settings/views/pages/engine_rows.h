#pragma once
// EngineRows: the settings' engine details as rows of an EngineConfiguration (model, precision, pulse,
// encoder and decode policies in code style, languages), divided by hairlines, and last the buffer-cache
// cap row whose slider (0…2048 MB in steps of 64) applies the cap live on every step. Opening the rows
// writes nothing: only later slider changes do.
#include <cstdint>
#include <string>

#include <QWidget>

#include "app/settings/views/pages/buffer_cache_limit.h"
#include "app/settings/views/pages/engine_configuration.h"

class QLabel;
class QSlider;

namespace tamsel::app::settings_pages {

class EngineRows : public QWidget {
 public:
  // `suite` is the app-group suite (none: the cap applies for this run, unsaved); `log` takes the
  // "MLX MEMORY:" line.
  EngineRows(const EngineConfiguration& engine, platform::UserDefaults* suite, BufferCacheLimit::Log log,
             QWidget* parent = nullptr);
  QSlider& cacheSlider() const { return *slider_; }
  QLabel& cacheLabel() const { return *cacheLabel_; }

 private:
  platform::UserDefaults* suite_;
  BufferCacheLimit::Log log_;
  QSlider* slider_ = nullptr;
  QLabel* cacheLabel_ = nullptr;
  int64_t shownMB_ = 0;  // the cap the row last applied (or started with)
};

}  // namespace tamsel::app::settings_pages
