#include "app/debug/debug_overlay.h"

#include <cstdio>

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/views/kit/elided_label.h"
#include "app/views/kit/rounded_fill.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/text_colour.h"

namespace tamsel::app::debug {

namespace {

QFont mono(QFont::Weight weight) {
  // 10 points of the design are 10 pixels here (a 10-point monospaced face would not fit
  // "dictations" in the label's 60).
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(10);
  font.setWeight(weight);
  return font;
}

const char* hotkeyText(AppState::HotkeyState state) {
  using H = AppState::HotkeyState;
  switch (state) {
    case H::idle: return "Idle";
    case H::held: return "Starting";
    case H::released: return "Finalizing";
    case H::pushToTalk: return "PushToTalk";
    case H::locked: return "Listening";
    case H::lockedOptionHeld: return "ListeningOptionHeld";
  }
  return "";
}


}  // namespace

std::string DebugOverlay::modelLabel(const ModelStatus& status) {
  using K = ModelStatus::Kind;
  switch (status.kind) {
    case K::downloading:
      if (status.totalBytes <= 0) return "downloading " + status.model;
      return status.model + " " +
             std::to_string(static_cast<long long>(static_cast<double>(status.downloadedBytes) /
                                                   static_cast<double>(status.totalBytes) * 100)) +
             "%";
    case K::waitingForNetwork: return status.model + " waiting for network";
    case K::error: {
      // The first 30 characters (not bytes) of the message.
      const QString message = QString::fromStdString(status.message);
      return "error: " + message.left(30).toStdString();
    }
    case K::notLoaded: return "not loaded";
    case K::loading: return "loading";
    case K::warmingUp: return "warming";
    case K::loaded: return "ready";
  }
  return {};
}

std::string DebugOverlay::levelText(float level) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", static_cast<double>(level * 100));
  return text;
}

std::string DebugOverlay::value(std::string_view label, const AppState& state) {
  if (label == "ui") return hotkeyText(state.hotkeyState());
  if (label == "ime") {
    if (state.imeSessionState() == AppState::IMESessionState::active) return "Active";
    return state.imeReady() ? "Connected" : "Disconnected";
  }
  if (label == "model") return modelLabel(state.modelStatus());
  if (label == "mic")
    return state.serviceReadiness().microphoneAuthorization == MicrophoneAuthorization::authorized ? "authorized"
                                                                                                    : "unavailable";
  if (label == "access")
    return state.serviceReadiness().accessibilityTrust == AccessibilityTrust::trusted ? "trusted" : "unavailable";
  if (label == "device") return state.activeInputDeviceName().value_or("default");
  if (label == "devices") return std::to_string(state.availableInputDevices().size()) + " available";
  if (label == "level") return levelText(state.serviceAudioLevel());
  if (label == "sessions") return std::to_string(state.serviceSessions().size());
  if (label == "dictations") return std::to_string(state.usageStats().dictations);
  if (label == "words") return std::to_string(state.usageStats().words);
  return {};
}

DebugOverlay::DebugOverlay(AppState& state, QWidget* parent)
    : QWidget(parent), state_(state), alive_(state.weak_from_this()) {
  setObjectName("debugOverlay");
  setFixedWidth(overlayWidth);
  const QColor secondary = views::TamselTheme::text2().resolve(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(4);
  auto* heading = new QLabel("tamsel service debug", this);
  heading->setFont(mono(QFont::Bold));
  views::setTextColour(*heading, secondary);
  column->addWidget(heading);
  auto divider = [&] {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
  };
  divider();
  for (std::size_t i = 0; i < std::size(labels); ++i) {
    if (i == 5 || i == 9) divider();
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* label = new QLabel(QString::fromUtf8(labels[i].data(), static_cast<int>(labels[i].size())), this);
    label->setFont(mono(QFont::DemiBold));
    views::setTextColour(*label, secondary);
    label->setFixedWidth(60);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(label);
    auto* value = new views::ElidedLabel({}, Qt::ElideRight, this);
    value->setObjectName(QString::fromUtf8(labels[i].data(), static_cast<int>(labels[i].size())));
    value->setFont(mono(QFont::Normal));
    row->addWidget(value, 1);
    values_[i] = value;
    column->addLayout(row);
  }
  observer_ = state_.changes().observe([this](AppStateField) { refresh(); });
  refresh();
}

DebugOverlay::~DebugOverlay() {
  if (!alive_.expired()) state_.changes().remove(observer_);
}

QString DebugOverlay::shown(std::string_view label) const {
  for (std::size_t i = 0; i < std::size(labels); ++i)
    if (labels[i] == label) return static_cast<views::ElidedLabel*>(values_[i])->full();
  return {};
}

void DebugOverlay::paintEvent(QPaintEvent*) {
  // A translucent rounded plate with a faint white edge.
  QPainter painter(this);
  const QRectF plate = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
  views::fillRounded(painter, plate, 8, views::withOpacity(palette().color(QPalette::Window), 0.92));
  painter.setPen(QPen(views::withOpacity(Qt::white, 0.1), 0.5));
  painter.drawRoundedRect(plate, 8, 8);
}

void DebugOverlay::refresh() {
  for (std::size_t i = 0; i < std::size(labels); ++i)
    static_cast<views::ElidedLabel*>(values_[i])->setFull(QString::fromStdString(value(labels[i], state_)));
}

}  // namespace tamsel::app::debug
