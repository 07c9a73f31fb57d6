#include "player/screen/modal_layer.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QWidget>

#include "platform/ui/window_helpers.h"

namespace tamsel::player::screen {

std::vector<QWidget*> tabStops(const QWidget& layer) {
  std::vector<QWidget*> stops;
  for (QWidget* at = layer.nextInFocusChain(); at != &layer && at != nullptr; at = at->nextInFocusChain()) {
    if (!layer.isAncestorOf(at)) continue;
    if ((at->focusPolicy() & Qt::TabFocus) && at->isEnabled() && at->isVisibleTo(&layer) && at->focusProxy() == nullptr)
      stops.push_back(at);
  }
  return stops;
}

void takeFocus(QWidget& layer) {
  const auto stops = tabStops(layer);
  const auto preferred = std::ranges::find_if(stops, [](QWidget* stop) {
    auto* button = qobject_cast<QPushButton*>(stop);
    return button != nullptr && button->isDefault();
  });
  QWidget* focused = preferred != stops.end() ? *preferred : stops.empty() ? &layer : stops.front();
  focused->setFocus(Qt::OtherFocusReason);
}

bool focusWithin(QWidget& layer, bool next) {
  const auto stops = tabStops(layer);
  if (stops.empty()) {
    layer.setFocus(Qt::TabFocusReason);
    return true;
  }
  const auto at = std::ranges::find(stops, layer.focusWidget());
  const std::ptrdiff_t count = std::ssize(stops);
  const std::ptrdiff_t index = at == stops.end() ? (next ? 0 : count - 1)
                                                 : ((at - stops.begin()) + (next ? 1 : count - 1)) % count;
  QWidget* stop = stops[std::size_t(index)];
  stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  // The layer moves the focus itself, so its scroll areas are not asked: each shows the control.
  for (QWidget* at = stop->parentWidget(); at != nullptr && at != &layer; at = at->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(at)) area->ensureWidgetVisible(stop);
  return true;
}

namespace {

class TabKeeper final : public QObject {
 public:
  explicit TabKeeper(QWidget& layer) : QObject(&layer), layer_(layer) { layer.window()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || watched != layer_.window() || QApplication::focusWidget() != nullptr)
      return false;
    const auto& key = static_cast<const QKeyEvent&>(*event);
    if (key.key() != Qt::Key_Tab && key.key() != Qt::Key_Backtab) return false;
    if (!layer_.isVisible() || !topmost()) return false;
    return focusWithin(layer_, key.key() == Qt::Key_Tab && !(key.modifiers() & Qt::ShiftModifier));
  }

 private:
  bool topmost() const {
    const QObjectList& siblings = layer_.parentWidget()->children();  // bottom to top
    for (auto at = std::find(siblings.begin(), siblings.end(), &layer_) + 1; at < siblings.end(); ++at)
      if (auto* above = qobject_cast<QWidget*>(*at); above && above->isVisible() && platform::ui::isModalLayer(*above))
        return false;
    return true;
  }
  QWidget& layer_;
};

}  // namespace

void keepTabWithin(QWidget& layer) { new TabKeeper(layer); }

void closeOnCtrlW(QDialog& sheet) {
  QObject::connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &sheet), &QShortcut::activated, &sheet,
                   &QDialog::reject);
}

bool closesLayer(const QKeyEvent& key) {
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  return (key.key() == Qt::Key_Escape && modifiers == Qt::NoModifier) ||
         (key.key() == Qt::Key_W && modifiers == Qt::ControlModifier);
}

bool claimLayerKey(QEvent& event) {
  if (event.type() != QEvent::ShortcutOverride) return false;
  const auto& key = static_cast<const QKeyEvent&>(event);
  if ((key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !closesLayer(key)) return false;
  event.accept();
  return true;
}

}  // namespace tamsel::player::screen
