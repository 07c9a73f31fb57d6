#include "app/settings/views/rows/setup_status_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/pages/system_settings.h"
#include "app/settings/views/rows/row_text.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"
#include "app/state/model_summary.h"

namespace tamsel::app::settings_rows {
namespace {

using Async = platform::async::Async<void>;
using views::Ov;
using views::TamselTheme;

// "Downloading · 33%": truncated toward zero.
std::string progress(const char* label, const ModelStatus& status) {
  if (status.totalBytes < 1) return std::string(label) + "\u2026";
  const auto percent = static_cast<int64_t>(static_cast<double>(status.downloadedBytes) / static_cast<double>(status.totalBytes) * 100);
  return std::string(label) + " \u00B7 " + std::to_string(percent) + "%";
}

bool readsThis(AppStateField field, SetupStatusRow::Kind kind) {
  using Kind = SetupStatusRow::Kind;
  switch (kind) {
    case Kind::model: return field == AppStateField::modelStatus;
    case Kind::microphone:
    case Kind::accessibility: return field == AppStateField::serviceReadiness;
    case Kind::inputMethod:
      return field == AppStateField::serviceReadiness || field == AppStateField::inputMethodEnabled || field == AppStateField::imeReady;
  }
  return false;
}

// The status symbol, 26 × 26: a filled circle with a check or a bar and dot, or a dotted ring.
class StatusMark : public QWidget {
 public:
  enum Look { ok, failed, pending };
  StatusMark(Look look, const views::Ov::Colour& tint, QWidget* parent) : QWidget(parent), look_(look), tint_(tint) {
    setFixedSize(26, 26);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = tint_.resolve(*this);
    const QRectF circle(4.5, 4.5, 17, 17);
    if (look_ == pending) {
      painter.setPen(QPen(colour, 1.6, Qt::DotLine));
      painter.drawEllipse(circle);
      return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(circle);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (look_ == ok) {
      painter.drawPolyline(QPolygonF({QPointF(9, 13.5), QPointF(12, 16.5), QPointF(17, 10)}));
    } else {
      painter.drawLine(QPointF(13, 8.5), QPointF(13, 14));
      painter.drawPoint(QPointF(13, 17.5));
    }
  }

 private:
  Look look_;
  views::Ov::Colour tint_;
};

}  // namespace

SetupStatusRow::SetupStatusRow(AppState& appState, Kind kind, Services services, QWidget* parent)
    : QWidget(parent), appState_(appState), kind_(kind), s_(std::move(services)) {
  static constexpr const char* names[] = {"help.status.model", "help.status.microphone", "help.status.accessibility", "help.status.input"};
  setObjectName(names[static_cast<int>(kind)]);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(11);
  observer_ = appState_.changes().observe([this](AppStateField field) {
    if (readsThis(field, kind_)) redraw();
  });
  redraw();
}

SetupStatusRow::~SetupStatusRow() {
  appState_.changes().remove(observer_);
  if (request_) request_->cancel();
}

std::string SetupStatusRow::title() const {
  switch (kind_) {
    case Kind::model: return std::string(ModelSummary::unnamed);
    case Kind::microphone: return "Microphone access";
    case Kind::accessibility: return "Accessibility access";
    case Kind::inputMethod: return "Tamsel Input";
  }
  return {};
}

SetupStatusRow::State SetupStatusRow::state() const {
  const auto pending = [](std::string detail) { return State{false, false, std::move(detail)}; };
  const auto& readiness = appState_.serviceReadiness();
  switch (kind_) {
    case Kind::model: {
      const ModelStatus& status = appState_.modelStatus();
      using M = ModelStatus::Kind;
      switch (status.kind) {
        case M::downloading: return pending(progress("Downloading", status));
        case M::waitingForNetwork:
          return pending(status.totalBytes < 1 ? "Waiting for the network" : progress("Waiting for the network", status));
        case M::error: return {false, true, status.message};
        case M::notLoaded: return pending("Not loaded");
        case M::loading:
        case M::warmingUp: return pending("Loading\u2026");
        case M::loaded: return {true, false, "Ready"};
      }
      break;
    }
    case Kind::microphone:
      switch (readiness.microphoneAuthorization) {
        case MicrophoneAuthorization::unknown: return pending("Checking\u2026");
        case MicrophoneAuthorization::notDetermined: return pending("Tamsel needs to hear you.");
        case MicrophoneAuthorization::restricted:
        case MicrophoneAuthorization::denied: return {false, true, "Turned off for Tamsel in the desktop's privacy settings."};
        case MicrophoneAuthorization::authorized: return {true, false, "Allowed"};
      }
      break;
    case Kind::accessibility:
      switch (readiness.accessibilityTrust) {
        case AccessibilityTrust::unknown: return pending("Checking\u2026");
        case AccessibilityTrust::notTrusted:
          return {false, true,
                  "Tamsel needs to know when you're holding the dictation key. And where the cursor is, so it can show you an indicator."};
        case AccessibilityTrust::trusted: return {true, false, "Allowed"};
      }
      break;
    case Kind::inputMethod:
      if (readiness.imeInstalled && !appState_.inputMethodEnabled()) {
        const auto last = s_.lastInputMethodSetup ? s_.lastInputMethodSetup() : std::nullopt;
        if (last && !last->isOn() && !last->isCancelled() &&
            !std::holds_alternative<bridge::installation::TamselInputSetupResult::NotEnabled>(last->value))
          return {false, true, last->userText()};
        return pending("Not turned on yet: setup turns it on.");
      }
      if (appState_.imeReady()) return {true, false, "Connected"};
      if (!readiness.imeInstalled) return {false, true, "Not installed. Run the Tamsel installer again."};
      return {true, false, "On"};
  }
  return pending("");
}

std::optional<SetupStatusRow::Action> SetupStatusRow::action() {
  AppState& state = appState_;
  // A request the row starts runs on the main thread; the answer reaches the row through the state.
  const auto request = [this](std::function<Async()> ask) {
    return [this, ask] { request_ = platform::async::spawn(s_.main, ask); };
  };
  switch (kind_) {
    case Kind::model: {
      const auto kind = state.modelStatus().kind;
      if (state.modelStatus().missing())
        return Action{"Download a model\u2026", [&state] { state.openSetting(std::string(modelDownloadItem)); }};
      if (kind == ModelStatus::Kind::error) return Action{"Try again", [&state] { state.loadModelAtStartup(); }};
      if (kind == ModelStatus::Kind::notLoaded) return Action{"Load", [&state] { state.loadModelAtStartup(); }};
      return std::nullopt;
    }
    case Kind::microphone:
      switch (state.serviceReadiness().microphoneAuthorization) {
        case MicrophoneAuthorization::notDetermined:
          return Action{"Allow\u2026", request([&state]() -> Async { co_await state.requestMicrophonePermissionFromService(); })};
        case MicrophoneAuthorization::restricted:
        case MicrophoneAuthorization::denied:
          return Action{"Privacy Settings\u2026", [open = s_.openSettings] {
                          if (open) open(settings_pages::SystemSettings::microphone);
                        }};
        default: return std::nullopt;
      }
    case Kind::accessibility:
      if (state.serviceReadiness().accessibilityTrust != AccessibilityTrust::notTrusted) return std::nullopt;
      return Action{"Allow\u2026", request([&state]() -> Async { co_await state.requestAccessibilityPermissionFromService(); })};
    case Kind::inputMethod:
      if (!state.serviceReadiness().imeInstalled || state.inputMethodEnabled()) return std::nullopt;
      return Action{"Finish setup", [&state] { state.onboarding().present(state, OnboardingStep::permissions); }};
  }
  return std::nullopt;
}

std::string SetupStatusRow::icon() const {
  const State shown = state();
  return shown.ok ? "checkmark.circle.fill" : shown.failed ? "exclamationmark.circle.fill" : "circle.dotted";
}

void SetupStatusRow::redraw() {
  views::clearLayout(*layout());
  auto* layout = static_cast<QHBoxLayout*>(this->layout());
  const State shown = state();
  const auto tint = shown.ok ? Ov::green() : shown.failed ? Ov::red() : Ov::ink(0.45);
  auto* mark = new StatusMark(shown.ok ? StatusMark::ok : shown.failed ? StatusMark::failed : StatusMark::pending, tint, this);
  mark->setObjectName("statusIcon");
  mark->setProperty("symbol", QString::fromStdString(icon()));
  layout->addWidget(mark);
  auto* text = new QWidget(this);
  auto* column = new QVBoxLayout(text);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(1);
  auto* title = rowText(this->title(), 14, std::nullopt, text);
  title->setObjectName("statusTitle");
  auto* detail = rowText(shown.detail, 12, shown.failed ? views::TamselTheme::danger() : Ov::secondary(), text);
  detail->setObjectName("statusDetail");
  detail->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(detail);
  layout->addWidget(text, 1);
  layout->addSpacing(8);
  if (auto remedy = action()) {
    auto* button = new QPushButton(QString::fromStdString(remedy->title), this);
    button->setObjectName("statusAction");
    connect(button, &QPushButton::clicked, this, [perform = remedy->perform] { perform(); });
    layout->addWidget(button);
  }
}

ReconnectButton::ReconnectButton(Services services, QWidget* parent)
    : QWidget(parent), s_(std::move(services)), button_(new QPushButton(this)) {
  setObjectName("reconnect");
  button_->setObjectName("reconnectButton");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(button_);
  connect(button_, &QPushButton::clicked, this, [this] { startReconnect(); });
  refresh();
}

ReconnectButton::~ReconnectButton() { stop(); }

void ReconnectButton::refresh() {
  button_->setText(reconnecting_ ? "Reconnecting\u2026" : "Reconnect");
  button_->setEnabled(!reconnecting_);
}

void ReconnectButton::stop() {
  if (reconnectTask_) reconnectTask_->cancel();
  reconnectTask_.reset();
  reconnecting_ = false;
}

void ReconnectButton::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stop();
  refresh();
}

void ReconnectButton::startReconnect() {
  stop();
  reconnecting_ = true;
  refresh();
  reconnectTask_ = platform::async::spawn(s_.main, [this]() -> Async {
    if (platform::async::isCancelled()) co_return;
    if (s_.log) s_.log("IME CONSENT: explicit input-method enable button");
    (void)co_await s_.ensureIMERegistered(false);
    if (platform::async::isCancelled()) co_return;
    reconnectTask_.reset();
    reconnecting_ = false;
    refresh();
  });
}

}  // namespace tamsel::app::settings_rows
