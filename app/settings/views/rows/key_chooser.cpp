#include "app/settings/views/rows/key_chooser.h"

#include <algorithm>

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>

#include "app/views/kit/clear_layout.h"
#include "app/state/app_state.h"
#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/palette.h"
#include "platform/ui/focus_ring.h"

namespace tamsel::app {

namespace {

// One keycap: the inline cap padded 2 points, on amber at 35 % while chosen, at 60 % opacity otherwise.
class KeycapButton : public QAbstractButton {
 public:
  KeycapButton(common::DictationKey key, bool on, QWidget* parent)
      : QAbstractButton(parent), cap_(views::InlineKeycap::forKey(key, 12)) {
    setObjectName(on ? "keycapOn" : "keycap");
    setCheckable(true);
    setChecked(on);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QString::fromStdString(std::string(common::name(key))));
    if (!on) {
      faded_ = new QGraphicsOpacityEffect(this);
      faded_->setOpacity(fadedOpacity);
      setGraphicsEffect(faded_);
    }
  }
  QSize sizeHint() const override {
    const QSizeF ideal = cap_.idealSize();
    return QSizeF(ideal.width() + 4, ideal.height() + 4).toSize();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
      QColor fill = views::Ov::accent().resolve(*this);
      fill.setAlphaF(0.35);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    cap_.paint(painter, QRectF(QPointF(2, 2), cap_.idealSize()), platform::ui::appearanceOf(*this));
    platform::ui::drawFocusRing(painter, *this, QRectF(rect()), 6);
  }
  // A faded cap shows whole while it has the focus, so that its ring reads as every other.
  void focusInEvent(QFocusEvent* event) override {
    QAbstractButton::focusInEvent(event);
    if (faded_ != nullptr) faded_->setOpacity(1.0);
  }
  void focusOutEvent(QFocusEvent* event) override {
    QAbstractButton::focusOutEvent(event);
    if (faded_ != nullptr) faded_->setOpacity(fadedOpacity);
  }

 private:
  static constexpr double fadedOpacity = 0.6;
  views::InlineKeycap cap_;
  QGraphicsOpacityEffect* faded_ = nullptr;
};

}  // namespace

KeyChooser::KeyChooser(AppState& appState, Role role, QWidget* parent) : QWidget(parent), appState_(appState), role_(role) {
  setObjectName(role == Role::dictation ? "dictationKeyChooser" : "handsFreeKeyChooser");
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(6);
  observer_ = appState_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::dictationKeys || field == AppStateField::handsFreeSwitch) rebuild();
  });
  rebuild();
}

KeyChooser::~KeyChooser() { appState_.changes().remove(observer_); }

std::vector<common::DictationKey> KeyChooser::options() const {
  std::vector<common::DictationKey> keys;
  for (auto key : common::allDictationKeys) {
    // fn only where the keyboard has one, or where it is on already (so it can be turned off).
    if (key == common::DictationKey::function && !appState_.keyboardHasFn() && !isOn(key)) continue;
    if (role_ == Role::dictation || std::ranges::find(appState_.dictationKeys(), key) == appState_.dictationKeys().end())
      keys.push_back(key);
  }
  return keys;
}

bool KeyChooser::isOn(common::DictationKey key) const {
  if (role_ == Role::handsFreeSwitch) return appState_.handsFreeSwitch() == key;
  return std::ranges::find(appState_.dictationKeys(), key) != appState_.dictationKeys().end();
}

void KeyChooser::toggle(common::DictationKey key) {
  if (role_ == Role::handsFreeSwitch) return appState_.setHandsFreeSwitch(key);
  if (isOn(key))
    appState_.removeDictationKey(key);
  else
    appState_.addDictationKey(key);
}

std::vector<QAbstractButton*> KeyChooser::buttons() const {
  std::vector<QAbstractButton*> shown;
  for (int index = 0; index < row_->count(); ++index)
    if (auto* button = qobject_cast<QAbstractButton*>(row_->itemAt(index)->widget())) shown.push_back(button);
  return shown;
}

void KeyChooser::rebuild() {
  views::clearLayout(*row_);
  for (auto key : options()) {
    auto* button = new KeycapButton(key, isOn(key), this);
    // Queued: a click may rebuild the chooser, which must not delete the button inside its own signal.
    connect(button, &QAbstractButton::clicked, this, [this, key] { toggle(key); }, Qt::QueuedConnection);
    row_->addWidget(button);
  }
}

}  // namespace tamsel::app
