#include "app/onboarding/views/key_step.h"

#include <QEasingCurve>
#include <QLabel>
#include <QVBoxLayout>

#include "app/main_window/dictation_key_row.h"
#include "app/onboarding/views/setup_flow.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "app/state/app_state.h"

namespace tamsel::app::onboarding_views {

KeyStep::KeyStep(AppState& state, const SetupFlow& flow, QWidget* parent) : QWidget(parent), state_(state), flow_(flow) {
  setObjectName("keyStep");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 34, 0, 0);
  column->setSpacing(14);
  row_ = new main_window::DictationKeyRow(state_, false, main_window::DictationKeyRow::Picking{}, {}, this);
  row_->setObjectName("keyStepRow");
  column->addWidget(row_);
  sees_ = new QLabel(this);
  sees_->setObjectName("keySeen");
  sees_->setFont(views::TamselFont::ctFont(13, 400));
  sees_->setStyleSheet(QStringLiteral("color: %1;").arg(views::TamselTheme::okText().resolve(*this).name()));
  column->addWidget(sees_);
  fill_ = new QVariantAnimation(this);
  QObject::connect(fill_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shown_ = value.toDouble();
    draw();
  });
  follow();
}

void KeyStep::follow() {
  const double target = flow_.holdProgress();
  if (target != target_) {
    target_ = target;
    fill_->stop();
    // To full in a steady second; back to empty quickly.
    fill_->setDuration(target > shown_ ? 1000 : 150);
    fill_->setEasingCurve(target > shown_ ? QEasingCurve::Linear : QEasingCurve::OutCubic);
    fill_->setStartValue(shown_);
    fill_->setEndValue(target);
    fill_->start();
  }
  const bool seen = flow_.hotkeySeen() && !state_.dictationKeys().empty();
  sees_->setVisible(seen);
  if (seen) sees_->setText(QStringLiteral("✓ Tamsel sees %1.").arg(QString::fromUtf8(common::label(state_.dictationKeys().front()).data())));
  draw();
}

void KeyStep::draw() { row_->setPicking(main_window::DictationKeyRow::Picking{flow_.pickingKey(), shown_}); }

}  // namespace tamsel::app::onboarding_views
