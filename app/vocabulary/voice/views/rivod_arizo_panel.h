#pragma once
// RivodArizoPanel: the floating card that shows the voice clone job while it runs, 20 points in from
// the bottom-right corner of the primary screen's free area and on every workspace: the phase's
// title, "n of m", a progress bar, the word made last (or that the speech model is loading) on its
// own line, and Pause or Resume and Stop. It floats above ordinary windows, never takes activation or focus, and can
// be dragged by its background. The window is made on the first run and kept (hidden) between runs;
// every show puts it back in the corner.
//
// RivodArizoPanelView is the card itself; it redraws whenever the job tells it of a change.
// Main thread only. The job outlives the panel.
#include <cstdint>
#include <memory>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "app/vocabulary/voice/rivod_arizo_job.h"
#include "platform/ui/floating_panel.h"

namespace tamsel::app::vocabulary {

class RivodArizoPanelView : public QWidget {
 public:
  static constexpr int width = 340;
  explicit RivodArizoPanelView(RivodArizoJob& job, QWidget* parent = nullptr);
  ~RivodArizoPanelView() override;
  // Reads the job's phase, counters and last word again.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  RivodArizoJob& job_;
  std::uint64_t listener_ = 0;
  QLabel* symbol_;
  QLabel* title_;
  QLabel* count_;
  QProgressBar* bar_;
  QLabel* status_;
  QPushButton* pause_;
  QPushButton* stop_;
  QPoint dragOffset_;
};

class RivodArizoPanel final : public RivodArizoJob::Panel {
 public:
  static constexpr int cornerInset = 20;

  explicit RivodArizoPanel(RivodArizoJob& job) : job_(job) {}
  void show() override;
  void hide() override;
  // None until the first show.
  platform::ui::FloatingPanel* window() const { return window_.get(); }

 private:
  RivodArizoJob& job_;
  std::unique_ptr<platform::ui::FloatingPanel> window_;
};

}  // namespace tamsel::app::vocabulary
