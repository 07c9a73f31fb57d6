#include "app/main_window/own_text_view.h"

#include <cmath>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTextCursor>

#include "app/main_window/sealed_text_view.h"
#include "platform/ui/screen_points.h"

namespace tamsel::app::main_window {

namespace {
// In the window system's pixels, the space of the other applications' fields (the same as Qt's
// points unless the desktop is scaled).
field::Rect topLeft(const QRectF& r) {
  const QRectF pixels = platform::ui::devicePixelRect(r);
  return {pixels.x(), pixels.y(), pixels.width(), pixels.height()};
}

SealedTextView* focusedView() {
  QWidget* key = QApplication::activeWindow();
  if (key == nullptr) return nullptr;
  for (QWidget* focus = key->focusWidget(); focus != nullptr; focus = focus->parentWidget())
    if (auto* view = dynamic_cast<SealedTextView*>(focus)) return view;
  return nullptr;
}

double primaryBottom() {
  return platform::ui::devicePixelRect(QRectF(QGuiApplication::primaryScreen()->geometry())).bottom();
}
}  // namespace

std::optional<field::AXFieldGeometry> ownTextViewGeometry(const SealedTextView& view) {
  const QWidget* window = view.window();
  QScreen* primary = QGuiApplication::primaryScreen();
  if (window == nullptr || !window->isWindow() || primary == nullptr) return std::nullopt;
  const QRectF caret = view.caretRect();
  if (!std::isfinite(caret.x()) || !std::isfinite(caret.y()) || caret.height() <= 0) return std::nullopt;
  const QPointF origin = view.viewport()->mapToGlobal(QPointF(0, 0));
  // Global coordinates are top-left; the primary screen's bottom edge is the flip line.
  const double height = primaryBottom();
  const QRectF outline(view.mapToGlobal(QPointF(0, 0)), QSizeF(view.size()));
  return field::AXFieldGeometry{
      .caret = field::bottomLeft(topLeft(QRectF(origin + caret.topLeft(), QSizeF(0, caret.height()))), height),
      .outline = field::bottomLeft(topLeft(outline), height),
      .role = "own-text-view",
      .caretFromFrame = false,
      .onScreen = window->isVisible()};
}

std::optional<field::AXFieldGeometry> focusedOwnTextViewGeometry() {
  SealedTextView* view = focusedView();
  return view != nullptr ? ownTextViewGeometry(*view) : std::nullopt;
}

std::optional<field::AXSelection> focusedOwnTextViewSelection() {
  SealedTextView* view = focusedView();
  if (view == nullptr || QGuiApplication::applicationState() != Qt::ApplicationActive) return std::nullopt;
  const QTextCursor cursor = view->textCursor();
  if (!cursor.hasSelection() || QGuiApplication::primaryScreen() == nullptr) return std::nullopt;
  field::AXSelection selection{.text = cursor.selectedText().replace(QChar::ParagraphSeparator, '\n').toStdString()};
  if (view->window()->isVisible()) {
    // From the selection's first caret rectangle to its last, in global coordinates.
    QTextCursor start(cursor), end(cursor);
    start.setPosition(cursor.selectionStart());
    end.setPosition(cursor.selectionEnd());
    const QRectF span = QRectF(view->cursorRect(start)).united(QRectF(view->cursorRect(end)));
    const QRectF global(view->viewport()->mapToGlobal(span.topLeft()), span.size());
    selection.rect = field::bottomLeft(topLeft(global), primaryBottom());
  }
  return selection;
}

}  // namespace tamsel::app::main_window
