#include "app/onboarding/views/logout_step.h"
#include "app/onboarding/views/setup_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/views/kit/menu_bar_mark.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "platform/ui/padded_style.h"

namespace tamsel::app::onboarding_views {

using views::TamselFont;
using views::TamselTheme;

namespace {

void colour(QLabel& label, const platform::ui::DynamicColor& colour) { views::setTextColour(label, colour.resolve(label)); }

// The mark artwork is black on transparent: painted over in `ink`.
QPixmap trayMark(const QColor& ink, double devicePixelRatio) {
  auto image = views::MenuBarMark::image(views::MenuBarMark::name(), 1.0, devicePixelRatio);
  if (!image) return {};
  QPainter painter(&*image);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(QPointF(0, 0), views::MenuBarMark::naturalSize), ink);
  painter.end();
  return QPixmap::fromImage(*image);
}

}  // namespace

LogoutStep::LogoutStep(AppState& state, bool needsLogout, bool logOutFailed, QWidget* parent) : QWidget(parent) {
  setObjectName(needsLogout ? "logoutFace" : "finalFace");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(18);
  if (needsLogout) {
    column->addWidget(logOutCard());
    setLogOutFailed(logOutFailed);
  } else {
    column->addWidget(tryBlock(state));
    column->addWidget(trayNote());
  }
}

QWidget* LogoutStep::logOutCard() {
  auto* card = card_ = new QWidget(this);
  card->setObjectName("logOutCard");
  QColor honey = TamselTheme::accentDeep().resolve(*this);
  QColor fill = honey, border = honey;
  fill.setAlphaF(0.08f);
  border.setAlphaF(0.55f);
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet(QStringLiteral("#logOutCard { background: %1; border: 1.5px solid %2; border-radius: 14px; }")
                          .arg(fill.name(QColor::HexArgb), border.name(QColor::HexArgb)));
  // Compact enough that the card, its refusal included, stands whole in a fresh 560-point window.
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(20, 14, 20, 16);
  column->setSpacing(6);
  // Centred lines fill the card's width and centre their text (a wrapping label would shrink).
  const auto centred = [column](QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    column->addWidget(label);
    return label;
  };
  colour(*centred(setupLabel(QStringLiteral("⇥"), 22, 500, card)), TamselTheme::accentDeep());
  centred(setupLabel("Log out and back in", 20, 600, card));
  // A Linux desktop logs out from its session menu (no key does it everywhere).
  auto* click = centred(setupLabel(howText, 13.5, 400, card, "logOutHow"));
  click->setTextFormat(Qt::RichText);
  colour(*centred(setupLabel("Tamsel opens again when you're back.", 13, 400, card)), TamselTheme::text2());
  column->addWidget(trayNote());
  refused_ = setupLabel(refusedText, 13, 400, card, "logOutRefused");
  colour(*refused_, TamselTheme::accentDeep());
  column->addWidget(refused_);
  return card;
}

void LogoutStep::setLogOutFailed(bool failed) {
  if (refused_) refused_->setVisible(failed);
}

QWidget* LogoutStep::tryBlock(AppState& state) {
  auto* block = new QWidget(this);
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  tryField_ = new QPlainTextEdit(block);
  tryField_->setObjectName("tryField");
  tryField_->setTabChangesFocus(true);  // a field to dictate into, in a form Tab walks
  tryField_->setFont(TamselFont::ctFont(15, 400));
  tryField_->setMinimumHeight(76);
  tryField_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  const auto keys = state.dictationKeys();
  tryField_->setPlaceholderText(keys.empty() ? QStringLiteral("Hold your dictation key and say something")
                                             : QStringLiteral("Hold %1 and say something").arg(QString::fromUtf8(common::label(keys.front()).data())));
  QObject::connect(tryField_, &QPlainTextEdit::textChanged, this, [this] { tryTextChanged(); });
  column->addWidget(tryField_);
  tryConfirmation_ = setupLabel("✓ That went through the input method. You're all set.", 13, 400, block, "tryConfirmation");
  colour(*tryConfirmation_, TamselTheme::okText());
  column->addWidget(tryConfirmation_);
  tryTextChanged();
  return block;
}

void LogoutStep::tryTextChanged() {
  const bool typed = !tryField_->toPlainText().isEmpty();
  tryConfirmation_->setVisible(typed);
  // The style's field edge and focus ring, in the field's rounder shape (the 15 % line read 1.5:1).
  const QColor edge = platform::ui::PaddedStyle::edgeColour(palette());
  const QColor ring = platform::ui::PaddedStyle::ringColour(palette());
  tryField_->setStyleSheet(QStringLiteral("QPlainTextEdit { padding: 14px; border-radius: 11px; border: %1; background: palette(base); }"
                                          "QPlainTextEdit:focus { border: 2px solid %2; }")
                               .arg(typed ? QStringLiteral("2px solid %1").arg(TamselTheme::accentDeep().resolve(*this).name())
                                          : QStringLiteral("1px solid %1").arg(edge.name()),
                                    ring.name()));
}

void LogoutStep::focusTryField() {
  if (tryField_) tryField_->setFocus(Qt::OtherFocusReason);
}

QWidget* LogoutStep::trayNote() {
  auto* note = new QWidget(this);
  note->setObjectName("trayNote");
  note->setMaximumWidth(560);
  auto* row = new QHBoxLayout(note);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // The tray's own mark, in the text's colour as the tray draws it.
  auto* mark = new QLabel(note);
  mark->setObjectName("trayMark");
  mark->setPixmap(trayMark(palette().color(QPalette::WindowText), devicePixelRatioF()));
  mark->setFixedSize(18, 18);
  row->addWidget(mark, 0, Qt::AlignTop);
  auto* line = setupLabel("Tamsel lives in your panel's tray, under this mark, and starts when you log in so dictation is always "
                    "there. Settings can turn that off.",
                    13, 400, note);
  colour(*line, TamselTheme::text2());
  row->addWidget(line, 1);
  return note;
}

}  // namespace tamsel::app::onboarding_views
