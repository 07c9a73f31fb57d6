#include "app/reports/views/dictation_report_window.h"

#include <random>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/state/app_state.h"

namespace tamsel::app::reports_views {

namespace {

class ReportWindowFrame : public QWidget {
 public:
  explicit ReportWindowFrame(std::function<void()> willClose) : willClose_(std::move(willClose)) {
    setObjectName("dictationReportWindow");
    setWindowTitle(QString::fromUtf8(DictationReportView::title.data(), static_cast<int>(DictationReportView::title.size())));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    // Ctrl+W closes it as "Close Window" does every other window.
    auto* closing = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this, [this] { close(); });
    closing->setObjectName("closeReportWindow");
    closing->setContext(Qt::WindowShortcut);
  }

 protected:
  // Escape closes the window once no part of it (the preview, a popover, a field) took the key.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (auto willClose = std::exchange(willClose_, nullptr)) willClose();
  }

 private:
  std::function<void()> willClose_;
};

std::size_t systemDraw(std::size_t n) {
  std::random_device device;
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(device);
}

}  // namespace

struct DictationReportWindow::Open {
  std::unique_ptr<StandardReportPort> port;
  ReportWindowFrame* frame = nullptr;
  DictationReportView* view = nullptr;
};

DictationReportWindow& DictationReportWindow::shared() {
  static auto* instance = new DictationReportWindow;  // lives as long as the process; never torn down
  return *instance;
}

void DictationReportWindow::configure(Services services) { s_.emplace(std::move(services)); }

void DictationReportWindow::reset() {
  if (open_) {
    QWidget* frame = open_->frame;
    frame->close();
    delete frame;  // now, not when the event loop next runs: what the flow holds goes with it
  }
  open_.reset();
  s_.reset();
}

QWidget* DictationReportWindow::window() const { return open_ ? open_->frame : nullptr; }
DictationReportView* DictationReportWindow::view() const { return open_ ? open_->view : nullptr; }

namespace {

// The view with the port it reports through, dropped before the port.
class ReportSnapshot : public QWidget {
 public:
  ReportSnapshot(std::unique_ptr<StandardReportPort> port, std::function<DictationReportView*(ReportFlowPort&, QWidget*)> make)
      : port_(std::move(port)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = make(*port_, this);
    layout->addWidget(view_);
  }
  ~ReportSnapshot() override { delete view_; }

 private:
  std::unique_ptr<StandardReportPort> port_;
  DictationReportView* view_ = nullptr;
};

}  // namespace

QWidget* DictationReportWindow::snapshotView(AppState& state, ReportStep step) const {
  if (!s_) return nullptr;
  auto port = std::make_unique<StandardReportPort>(
      StandardReportPort::Services{.state = state, .main = s_->main, .alert = [] {}, .sources = s_->sources});
  return new ReportSnapshot(std::move(port), [this, &state, step](ReportFlowPort& port, QWidget* parent) {
    return new DictationReportView({.state = state,
                                    .port = port,
                                    .center = s_->center,
                                    .main = s_->main.queue(),
                                    .player = {.output = s_->output, .main = s_->main.queue(), .clock = s_->clock, .alert = [] {}},
                                    .draw = s_->draw ? s_->draw : systemDraw},
                                   step, [] {}, parent);
  });
}

void DictationReportWindow::present(AppState& state) {
  if (open_) {
    open_->frame->raise();
    open_->frame->activateWindow();
    return;
  }
  if (!s_) return;
  DictationReports::deleteAll(s_->sources.reportFolder);
  auto open = std::make_unique<Open>();
  open->port = std::make_unique<StandardReportPort>(StandardReportPort::Services{
      .state = state,
      .main = s_->main,
      .alert = [] { QApplication::beep(); },
      .sources = s_->sources});
  open->frame = new ReportWindowFrame([this] { windowWillClose(); });
  open->frame->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(open->frame);
  layout->setContentsMargins(0, 0, 0, 0);
  open->view = new DictationReportView(
      {.state = state,
       .port = *open->port,
       .center = s_->center,
       .main = s_->main.queue(),
       .player = {.output = s_->output, .main = s_->main.queue(), .clock = s_->clock, .alert = [] { QApplication::beep(); }},
       .draw = s_->draw ? s_->draw : systemDraw},
      ReportStep::reproduce,
      [frame = open->frame] { frame->close(); }, open->frame);
  layout->addWidget(open->view);
  open->frame->setFixedSize(640, 455);
  if (const QScreen* screen = QApplication::primaryScreen())
    open->frame->move(screen->availableGeometry().center() - open->frame->rect().center());
  open_ = std::move(open);
  open_->frame->show();
  open_->frame->raise();
  open_->frame->activateWindow();
}

void DictationReportWindow::windowWillClose() {
  if (!open_) return;
  // The frame deletes itself (and the view) once closed; the port goes after it.
  QWidget* frame = open_->frame;
  auto port = std::move(open_->port);
  open_.reset();
  QObject::connect(frame, &QObject::destroyed, [port = std::shared_ptr<StandardReportPort>(std::move(port))] {});
  if (s_) {
    DictationReports::deleteAll(s_->sources.reportFolder);
    if (s_->sources.textLog) s_->sources.textLog("REPORT: report window closed");
  }
}

}  // namespace tamsel::app::reports_views
