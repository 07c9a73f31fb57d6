#include "app/debug/debug_panel.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "app/debug/debug_overlay.h"
#include "app/state/app_state.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::debug {

// The panel's window: it tells its controller when it closes, and goes with its close.
class PanelWindow : public QWidget {
 public:
  PanelWindow(DebugPanel& owner, AppState& state) : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint), owner_(owner) {
    setObjectName("debugPanel");
    setWindowTitle(DebugPanel::title);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DebugOverlay(state, this));
    resize(DebugPanel::contentSize);
    platform::ui::closesOnCtrlW(*this);
  }

 protected:
  // Escape closes it as it closes the desktop's tool windows, once the user has brought it forward.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    QWidget::closeEvent(event);
    if (event->isAccepted()) owner_.windowWillClose();
  }

 private:
  DebugPanel& owner_;
};

DebugPanel& DebugPanel::shared() {
  static DebugPanel* instance = new DebugPanel;  // lives as long as the process
  return *instance;
}

DebugPanel::~DebugPanel() {
  // Its window goes without telling a controller that is gone.
  delete panel_.data();
}

void DebugPanel::show(AppState& state) {
  if (panel_) return;
  appState_ = state.weak_from_this();
  auto* window = new PanelWindow(*this, state);
  // Near the top-right corner of the available area: 270 points from its right edge, 10 below its top.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->move(area.right() + 1 - 270, area.top() + 10);
  }
  panel_ = window;
  window->show();
}

void DebugPanel::showIfEnabled(AppState& state) {
  if (state.debugEnabled()) show(state);
}

void DebugPanel::close() {
  if (panel_) panel_->close();
  panel_ = nullptr;
}

void DebugPanel::windowWillClose() {
  panel_ = nullptr;
  if (auto state = appState_.lock()) state->setDebugEnabled(false);
}

}  // namespace tamsel::app::debug
