#include "app/onboarding/views/permissions_step.h"

#include <algorithm>
#include <chrono>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/main_window/overview_meter.h"
#include "app/onboarding/views/input_method_enabler.h"
#include "app/onboarding/views/logout_step.h"
#include "app/onboarding/views/setup_text.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"
#include "app/state/app_state.h"
#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"
#include "platform/ui/accessible_graphic.h"
#include "platform/ui/drawn_parts.h"

namespace tamsel::app::onboarding_views {

using views::TamselTheme;

namespace {

QColor secondaryColour(const QWidget& widget, double opacity = 1) {
  QColor colour = TamselTheme::text2().resolve(widget);
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

QLabel* text(const QString& content, double size, double weight, const QColor& colour, QWidget* parent) {
  auto* line = setupLabel(content, size, weight, parent);
  views::setTextColour(*line, colour);
  return line;
}

// The 18 pt status mark in its 22 pt frame: a filled check (granted), a filled exclamation
// (blocked), an empty ring (missing). A screen reader reads it as a graphic named for the state: the
// row's own word once granted ("Allowed"), else "Blocked" or "Not yet".
class StatusIcon : public QWidget {
 public:
  StatusIcon(PermissionState state, const QString& grantedName, QWidget* parent) : QWidget(parent), state_(state) {
    setFixedSize(22, 22);
    platform::ui::markDrawnGraphic(*this);  // the state a user reads: 3:1, the empty ring's too
    setObjectName(state == PermissionState::granted ? "granted" : state == PermissionState::blocked ? "blocked" : "missing");
    platform::ui::makeAccessibleGraphic(*this, state == PermissionState::granted   ? grantedName
                                               : state == PermissionState::blocked ? QStringLiteral("Blocked")
                                                                                   : QStringLiteral("Not yet"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle(2, 2, 18, 18);
    if (state_ == PermissionState::missing) {
      painter.setPen(QPen(secondaryColour(*this), 1.5));
      painter.drawEllipse(circle.adjusted(0.75, 0.75, -0.75, -0.75));
      return;
    }
    const bool granted = state_ == PermissionState::granted;
    painter.setPen(Qt::NoPen);
    // okText: the green that stands 3:1 and more from the window (ok itself is 1.8:1 on light).
    painter.setBrush(granted ? TamselTheme::okText().resolve(*this) : TamselTheme::accentDeep().resolve(*this));
    painter.drawEllipse(circle);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (granted) {
      QPainterPath check;
      check.moveTo(6.5, 11.5);
      check.lineTo(9.5, 14.5);
      check.lineTo(15.5, 7.5);
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(check);
    } else {
      painter.drawLine(QPointF(11, 6.5), QPointF(11, 12));
      painter.drawPoint(QPointF(11, 15.5));
    }
  }

 private:
  PermissionState state_;
};

// The row's rounded card: 12 pt corners, a faint fill, a 1 pt border inside its edge.
class RowCard : public QWidget {
 public:
  RowCard(PermissionState state, QWidget* parent) : QWidget(parent), granted_(state == PermissionState::granted) {}
  bool granted() const { return granted_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = secondaryColour(*this, granted_ ? 0.04 : 0.07);
    QColor border = granted_ ? TamselTheme::ok().resolve(*this) : TamselTheme::text().resolve(*this);
    border.setAlphaF(granted_ ? 0.35 : 0.10);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

 private:
  bool granted_;
};

QPushButton* actionButton(const QString& label, std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(label, parent);
  button->setObjectName("rowAction");
  button->setDefault(true);
  QObject::connect(button, &QPushButton::clicked, button, std::move(action));
  return button;
}

}  // namespace

PermissionState microphoneState(MicrophoneAuthorization authorization) {
  switch (authorization) {
    case MicrophoneAuthorization::authorized: return PermissionState::granted;
    case MicrophoneAuthorization::restricted:
    case MicrophoneAuthorization::denied: return PermissionState::blocked;
    default: return PermissionState::missing;
  }
}

PermissionState accessibilityState(AccessibilityTrust trust) {
  return trust == AccessibilityTrust::trusted ? PermissionState::granted : PermissionState::missing;
}

QWidget* permissionRow(const QString& title, const QString& explanation, PermissionState state,
                       std::optional<QString> doneLabel, QWidget* action, QWidget* detail, QWidget* parent) {
  auto* card = new RowCard(state, parent);
  // The title and the action share the top line; the explanation and the detail run below both, at
  // the card's whole width, so that the three cards fit the window with their lines.
  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(14, 8, 14, 8);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(3);
  grid->setColumnStretch(1, 1);
  // The mark spans the rows the card has (an empty third row would add its spacing).
  grid->addWidget(new StatusIcon(state, doneLabel.value_or("Allowed"), card), 0, 0, detail != nullptr ? 3 : 2, 1, Qt::AlignTop);
  auto* heading = text(title, 14, 600, TamselTheme::text().resolve(*parent), card);
  heading->setObjectName("rowTitle");
  grid->addWidget(heading, 0, 1, Qt::AlignVCenter);
  grid->addWidget(text(explanation, 12, 400, secondaryColour(*parent), card), 1, 1, 1, 2);
  if (detail != nullptr) {
    detail->setParent(card);
    detail->setContentsMargins(0, 3, 0, 0);
    grid->addWidget(detail, 2, 1, 1, 2);
  }

  auto* trailing = new QWidget(card);
  auto* side = new QHBoxLayout(trailing);
  side->setContentsMargins(0, 0, 0, 0);
  if (state == PermissionState::granted) {
    if (action != nullptr) action->deleteLater();
    auto* done = text("✓ " + doneLabel.value_or("Allowed"), 13, 500, TamselTheme::okText().resolve(*parent), trailing);
    done->setObjectName("rowDone");
    done->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    side->addWidget(done);
  } else if (action != nullptr) {
    action->setParent(trailing);
    side->addWidget(action);
  }
  grid->addWidget(trailing, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
  return card;
}

PermissionsStep::PermissionsStep(AppState& state, Services services, QWidget* parent)
    : QWidget(parent), state_(state), services_(std::move(services)) {
  setObjectName("permissionsRows");
  setMaximumWidth(600);
  rows_ = new QVBoxLayout(this);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(6);
  observer_ = state_.changes().observe([this](AppStateField field) { changed(field); });
  rebuild();
}

PermissionsStep::~PermissionsStep() {
  state_.changes().remove(observer_);
  if (waitingTick_) waitingTick_->cancel();
}

void PermissionsStep::changed(AppStateField field) {
  switch (field) {
    case AppStateField::overviewMeterShown:
      if (meter_ != nullptr) meter_->setShown(state_.overviewMeterShown());
      return;
    case AppStateField::serviceReadiness:
    case AppStateField::activeInputDeviceUID:
    case AppStateField::availableInputDevices:
    case AppStateField::hiddenDeviceUIDs:
    case AppStateField::devicePriorityList: rebuild(); return;
    default: return;
  }
}

void PermissionsStep::rebuild() {
  meter_ = nullptr;
  waitingLine_ = nullptr;
  if (waitingTick_) waitingTick_->cancel();
  waitingTick_.reset();
  views::clearLayout(*rows_);
  rows_->addWidget(microphoneRow());
  rows_->addWidget(accessibilityRow());
  if (services_.inputMethod != nullptr) rows_->addWidget(inputMethodRow());
  if (!services_.reveal) return;
  int pending = -1;
  for (int at = 0; at < rows_->count() && pending < 0; ++at) {
    auto* card = dynamic_cast<RowCard*>(rows_->itemAt(at)->widget());
    if (card != nullptr && !card->granted()) pending = at;
  }
  // The last card done stays in sight with its "✓", where the user was looking.
  if (pending >= 0) lastPending_ = pending;
  const int shown = lastPending_;
  services_.reveal(shown >= 0 && shown < rows_->count() ? rows_->itemAt(shown)->widget() : nullptr);
}

QWidget* PermissionsStep::inputMethodRow() {
  InputMethodEnabler& ime = *services_.inputMethod;
  const PermissionState state = inputMethodState(ime.enabled(), ime.result());
  QWidget* detail = nullptr;
  if (isFailure(ime.result())) {
    detail = new QWidget(this);
    detail->setObjectName("imeFailure");
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* why = text("⚠ " + qt(imeFailureText(*ime.result(), services_.website)), 13, 400,
                     TamselTheme::accentDeep().resolve(*this), detail);
    why->setObjectName("imeFailureText");
    column->addWidget(why);
    if (failureNeedsLogOut(*ime.result()) && services_.logOut) {
      auto* logOut = new QPushButton("Log Out…", detail);
      logOut->setObjectName("imeLogOut");
      QObject::connect(logOut, &QPushButton::clicked, detail, services_.logOut);
      column->addWidget(logOut, 0, Qt::AlignLeft);
      if (services_.logOutFailed && services_.logOutFailed()) {
        auto* refused = text(LogoutStep::refusedText, 13, 400, TamselTheme::accentDeep().resolve(*this), detail);
        refused->setObjectName("imeLogOutRefused");
        column->addWidget(refused);
      }
    }
    auto* summary = text(qt(ime.result()->userText()), 11, 400, secondaryColour(*this), detail);
    summary->setObjectName("imeSummary");
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(summary);
    if (auto* link = diagnosticsButton(detail)) column->addWidget(link, 0, Qt::AlignLeft);
  } else if (ime.enabling() && !ime.enabled() && ime.desktopAsksToAllow()) {
    detail = new QWidget(this);
    detail->setObjectName("imeConsentHint");
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(text("If your desktop asks to allow Tamsel Input, click Allow.", 12.5, 400, secondaryColour(*this), detail));
    if (ime.enablingSince() && services_.clock != nullptr) {
      waitingLine_ = text(waitingText(), 12, 400, secondaryColour(*this), detail);
      waitingLine_->setObjectName("imeWaiting");
      column->addWidget(waitingLine_);
      waitingTick_ = platform::async::spawn(services_.main, tickWaiting());
    }
    auto* again = new QPushButton("Ask again", detail);
    again->setObjectName("imeAskAgain");
    again->setFlat(true);
    QObject::connect(again, &QPushButton::clicked, detail, [&ime] { ime.enableIME(); });
    auto* links = new QHBoxLayout;
    links->setSpacing(14);
    links->addWidget(again);
    if (auto* link = diagnosticsButton(detail)) links->addWidget(link);
    links->addStretch(1);
    column->addLayout(links);
  }
  auto* action = actionButton(qt(inputMethodButtonLabel(ime.enabling(), ime.result())), [&ime] { ime.enableIME(); }, this);
  action->setEnabled(!ime.enabling());
  auto* row = permissionRow("Tamsel Input",
                            "How your words reach other apps: an input method, like the keyboards for other languages.",
                            state, QString("On"), action, detail, this);
  row->setObjectName("inputMethodRow");
  return row;
}

QString PermissionsStep::waitingText() const {
  const auto since = services_.inputMethod->enablingSince();
  const long long seconds =
      since ? std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(services_.clock->now() - *since).count()) : 0;
  return QString("Still off, checking every second (%1 s). No dialog? Ask again, or copy diagnostics and send them to us.")
      .arg(seconds);
}

platform::async::Async<void> PermissionsStep::tickWaiting() {
  // Cancelled with the row it draws into (every rebuild and the step's end). The sleep is no operand
  // of an `&&` in the loop's condition: built by g++ 12 that way, the task never began at all.
  for (;;) {
    const bool slept = (co_await platform::async::sleep(std::chrono::seconds(1), *services_.clock)).has_value();
    if (!slept || platform::async::isCancelled()) co_return;
    if (waitingLine_ != nullptr) waitingLine_->setText(waitingText());
  }
}

QWidget* PermissionsStep::microphoneRow() {
  const MicrophoneAuthorization authorization = state_.serviceReadiness().microphoneAuthorization;
  const PermissionState state = microphoneState(authorization);
  const bool denied = authorization == MicrophoneAuthorization::denied;
  QWidget* detail = nullptr;
  if (state == PermissionState::granted) {
    detail = new QWidget(this);
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* picker = new QComboBox(detail);
    picker->setObjectName("microphonePicker");
    picker->setAccessibleName("Microphone");
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const std::string active = state_.activeInputDeviceUID().value_or("");
    for (const auto& device : state_.mainListDevices()) picker->addItem(qt(device.name), qt(device.uid));
    picker->setCurrentIndex(picker->findData(qt(active)));
    QObject::connect(picker, &QComboBox::activated, detail, [this, picker](int index) {
      state_.selectInputDevice(picker->itemData(index).toString().toStdString());
    });
    meter_ = new main_window::OverviewMeter(&state_.inputLevel(), state_.overviewMeterShown(), detail);
    meter_->setObjectName("microphoneMeter");
    meter_->setFixedWidth(200);
    line->addWidget(picker);
    line->addWidget(meter_);
    line->addStretch(1);
    column->addLayout(line);
    column->addWidget(text("Say something: the bar should move.", 12.5, 400, secondaryColour(*this), detail));
  } else if (state == PermissionState::blocked) {
    // This desktop keeps no per-program microphone switch: the explanation says where to look.
    detail = text(noPrivacyPage_ ? "No program on this desktop opens a microphone privacy page: check that a "
                                   "microphone is connected and that the sound settings do not mute it."
                                 : "Turned off for Tamsel in the desktop's privacy settings.",
                  12.5, 400, TamselTheme::accentDeep().resolve(*this), this);
    detail->setObjectName("microphoneBlocked");
  }
  auto* action = actionButton(denied ? "Open Privacy Settings…" : "Allow microphone access", [this] { requestMicrophone(); }, this);
  auto* row = permissionRow("Microphone",
                            "Tamsel listens only while you hold the dictation key, and what it hears goes to the model "
                            "on this computer, nowhere else.",
                            state, std::nullopt, action, detail, this);
  row->setObjectName("microphoneRow");
  return row;
}

QWidget* PermissionsStep::diagnosticsButton(QWidget* parent) {
  if (!services_.copyDiagnostics) return nullptr;
  const bool copied = services_.diagnosticsCopied && services_.diagnosticsCopied();
  auto* link = new QPushButton(copied ? "Copied" : "Copy diagnostics", parent);
  link->setObjectName("copyDiagnostics");
  link->setFlat(true);
  QObject::connect(link, &QPushButton::clicked, parent, services_.copyDiagnostics);
  return link;
}

QWidget* PermissionsStep::accessibilityRow() {
  const PermissionState state = accessibilityState(state_.serviceReadiness().accessibilityTrust);
  auto* action = actionButton("Open Accessibility settings…", [this] { requestAccessibility(); }, this);
  auto* row = permissionRow("Accessibility",
                            "Tamsel needs to know when you're holding the dictation key. And where the cursor is, so it "
                            "can show you an indicator.",
                            state, std::nullopt, action, nullptr, this);
  row->setObjectName("accessibilityRow");
  return row;
}

void PermissionsStep::requestMicrophone() {
  if (state_.serviceReadiness().microphoneAuthorization == MicrophoneAuthorization::denied) {
    const bool opened = settings_pages::SystemSettings::open(settings_pages::SystemSettings::microphone, services_.openURL, services_.textLog);
    if (!opened && !noPrivacyPage_) {
      noPrivacyPage_ = true;
      rebuild();
    }
    return;
  }
  platform::async::spawn(services_.main, state_.requestMicrophonePermissionFromService());
}

void PermissionsStep::requestAccessibility() {
  platform::async::spawn(services_.main, state_.requestAccessibilityPermissionFromService());
}

}  // namespace tamsel::app::onboarding_views
