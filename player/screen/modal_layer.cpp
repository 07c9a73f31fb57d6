#include "player/screen/modal_layer.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>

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
  stops[std::size_t(index)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

bool claimPlainKey(QEvent& event) {
  if (event.type() != QEvent::ShortcutOverride) return false;
  const auto& key = static_cast<const QKeyEvent&>(event);
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  event.accept();
  return true;
}

}  // namespace tamsel::player::screen
