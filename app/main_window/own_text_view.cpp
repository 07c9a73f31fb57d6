#include "app/main_window/own_text_view.h"

#include <cmath>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "app/main_window/sealed_text_view.h"

namespace tamsel::app::main_window {

namespace {
field::Rect topLeft(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }
}  // namespace

std::optional<field::AXFieldGeometry> ownTextViewGeometry(const SealedTextView& view) {
  const QWidget* window = view.window();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (window == nullptr || !window->isWindow() || primary == nullptr) return std::nullopt;
  const QRectF caret = view.caretRect();
  if (!std::isfinite(caret.x()) || !std::isfinite(caret.y()) || caret.height() <= 0) return std::nullopt;
  const QPointF origin = view.viewport()->mapToGlobal(QPointF(0, 0));
  // Global coordinates are top-left; the primary screen's bottom edge is the flip line.
  const double height = primary->geometry().y() + primary->geometry().height();
  const QRectF outline(view.mapToGlobal(QPointF(0, 0)), QSizeF(view.size()));
  return field::AXFieldGeometry{
      .caret = field::bottomLeft(topLeft(QRectF(origin + caret.topLeft(), QSizeF(0, caret.height()))), height),
      .outline = field::bottomLeft(topLeft(outline), height),
      .role = "own-text-view",
      .caretFromFrame = false,
      .onScreen = window->isVisible()};
}

std::optional<field::AXFieldGeometry> focusedOwnTextViewGeometry() {
  QWidget* key = QApplication::activeWindow();
  if (key == nullptr) return std::nullopt;
  for (QWidget* focus = key->focusWidget(); focus != nullptr; focus = focus->parentWidget())
    if (auto* view = dynamic_cast<SealedTextView*>(focus)) return ownTextViewGeometry(*view);
  return std::nullopt;
}

}  // namespace tamsel::app::main_window
