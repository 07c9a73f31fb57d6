#include "app/reports/views/dictation_report_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/reports/dictation_reports.h"
#include "app/reports/views/cause_step.h"
#include "app/reports/views/report_paint.h"
#include "app/reports/views/reproduce_step.h"
#include "app/reports/views/review_step.h"
#include "app/views/kit/clear_layout.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"
#include "platform/session/notification.h"

namespace tamsel::app::reports_views {

using views::Ov;

DictationReportView::DictationReportView(Services services, ReportStep initialStep, std::function<void()> close, QWidget* parent)
    : QWidget(parent), s_(std::move(services)), close_(std::move(close)) {
  setObjectName("dictationReportView");
  player_ = std::make_unique<TakePlayer>(s_.player);
  flow_ = std::make_unique<ReportFlow>(s_.port, *player_, initialStep, s_.draw);
  setFixedSize(640, 455);
  setAutoFillBackground(true);
  paint(surroundingAppearance());
  setFont(systemFont(13));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  stepArea_ = new QWidget(this);
  stepArea_->setObjectName("stepArea");
  stepArea_->setFixedSize(500, 455);
  stepSlot_ = new QVBoxLayout(stepArea_);
  stepSlot_->setContentsMargins(22, 20, 22, 18);
  column->addWidget(stepArea_, 0, Qt::AlignHCenter);

  reportsChanged_ = s_.center.addObserver(std::string(DictationReports::changed), platform::session::deliverOn(s_.main),
                                          [this](const platform::session::Notification&) { flow_->takeFinished(); });
  // The dictation state as it is now is not an event; only its changes are.
  flow_->dictatingChanged(s_.state.serviceIsDictating());
  stateToken_ = s_.state.changes().observe([this](AppStateField field) {
    if (field == AppStateField::serviceSessions) flow_->dictatingChanged(s_.state.serviceIsDictating());
    if (field == AppStateField::dictationKeyDown || field == AppStateField::dictationKeys ||
        field == AppStateField::modelStatus)
      refresh(FlowChange::take);
  });
  flowToken_ = flow_->changes().observe([this](FlowChange change) { refresh(change); });
  qApp->installEventFilter(this);
  showStep();
}

DictationReportView::~DictationReportView() {
  qApp->removeEventFilter(this);
  s_.center.removeObserver(reportsChanged_);
  s_.state.changes().remove(stateToken_);
  flow_->changes().remove(flowToken_);
  player_->stop();
}

platform::ui::Appearance DictationReportView::surroundingAppearance() const {
  return parentWidget() != nullptr ? platform::ui::appearanceOf(*parentWidget()) : platform::ui::appearanceOf(QApplication::palette());
}

void DictationReportView::paint(platform::ui::Appearance appearance) {
  paintedIn_ = appearance;
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Ov::paper().resolve(appearance));
  palette.setColor(QPalette::WindowText, Ov::inkSolid().resolve(appearance));
  setPalette(palette);
}

void DictationReportView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange || repaintPending_ || surroundingAppearance() == paintedIn_) return;
  // After this event: a step's own handler may be running. The flow and its takes stay; only the
  // step's widgets, which took their colours as they were built, are built again at the same step.
  repaintPending_ = true;
  QTimer::singleShot(0, this, [this] {
    repaintPending_ = false;
    if (surroundingAppearance() == paintedIn_) return;
    paint(surroundingAppearance());
    shownStep_.reset();
    showStep();
  });
}

void DictationReportView::showStep() {
  if (shownStep_ == flow_->step()) return;
  shownStep_ = flow_->step();
  views::clearLayout(*stepSlot_);
  if (preview_) {
    preview_->deleteLater();
    preview_ = nullptr;
  }
  switch (flow_->step()) {
    case ReportStep::reproduce: stepView_ = new ReproduceStep(*flow_, s_.state, stepArea_); break;
    case ReportStep::cause: stepView_ = new CauseStep(*flow_, *player_, stepArea_); break;
    case ReportStep::review:
      stepView_ = new ReviewStep(*flow_, *player_, [this](std::size_t index) { openPreview(index); }, stepArea_);
      break;
    case ReportStep::sent:
      stepView_ = new SentStep(*flow_, [this] {
        if (close_) close_();
      }, stepArea_);
      break;
  }
  stepSlot_->addWidget(stepView_);
  stepView_->show();
}

void DictationReportView::refresh(FlowChange change) {
  if (change == FlowChange::step || shownStep_ != flow_->step()) {
    showStep();
    return;
  }
  if (auto* reproduce = dynamic_cast<ReproduceStep*>(stepView_)) reproduce->refresh();
  if (auto* cause = dynamic_cast<CauseStep*>(stepView_)) cause->refresh();
  if (auto* review = dynamic_cast<ReviewStep*>(stepView_)) review->refresh();
}

void DictationReportView::openPreview(std::size_t index) {
  const auto& prepared = flow_->prepared();
  if (!prepared || index >= prepared->previews.size()) return;
  if (!preview_) {
    preview_ = new PreviewPanel(prepared->previews, *player_, stepArea_);
    preview_->setGeometry(stepArea_->rect());
  }
  preview_->show(index);
}

bool DictationReportView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != window()) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  if (flow_->step() != ReportStep::reproduce || !flow_->askWrong() || key->key() != Qt::Key_X) return false;
  flow_->markWrong();
  return true;
}

void DictationReportView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  player_->stop();
}

}  // namespace tamsel::app::reports_views
