#include "app/snapshots/caret_sources.h"

#include <cmath>
#include <fstream>

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "app/main_window/sealed_text_view.h"
#include "platform/base/file.h"

namespace tamsel::app::snapshots {

using main_window::SealedTextView;
namespace AXNames = platform::accessibility::AXNames;

namespace {


double primaryBottom() {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  return screen.y() + screen.height();
}

// A global (top-left, y down) rectangle in the bottom-left space.
QRectF flipped(const QRectF& global) {
  return QRectF(global.x(), primaryBottom() - global.bottom(), global.width(), global.height());
}

// The line box that holds the end of the text, in the viewport's coordinates: for an empty text the
// first (empty) line, otherwise the line of the last character.
QRectF endOfTextLine(SealedTextView& view, int n) {
  QTextDocument& document = *view.document();
  (void)document.documentLayout()->documentSize();  // lays the document out
  const int position = n < 1 ? 0 : n - 1;
  const QTextBlock block = document.findBlock(position);
  const QTextLayout* layout = block.layout();
  const QPointF scroll(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
  if (layout == nullptr || layout->lineCount() == 0) {
    const double margin = document.documentMargin();
    return QRectF(QPointF(margin, margin) - scroll, QSizeF(view.viewport()->width() - 2 * margin, view.fontMetrics().height()));
  }
  const QTextLine line = layout->lineForTextPosition(position - block.position());
  const QTextLine chosen = line.isValid() ? line : layout->lineAt(layout->lineCount() - 1);
  return chosen.rect().translated(layout->position() - scroll);
}

// (d): this process's focused element as the desktop's Accessibility interface sees it.
std::string desktopSource(const platform::accessibility::Accessibility& ax, int n) {
  auto app = platform::accessibility::Accessibility::applicationElement(ax.processIdentifier());
  auto focused = platform::accessibility::copyElement(ax, app, AXNames::focusedUIElement);
  if (!focused) return "ax=unavailable";
  auto bounds = ax.copyParameterizedAttributeValue(*focused, AXNames::boundsForRange,
                                                   platform::accessibility::AXValue{platform::accessibility::TextRange{n, 0}});
  const auto* rect = bounds ? std::get_if<platform::accessibility::Rect>(&*bounds) : nullptr;
  if (rect == nullptr) return "ax=no bounds";
  // The interface answers from the primary screen's top-left, y down.
  const QRectF raw(rect->x, rect->y, rect->width, rect->height);
  return "axRawCG=" + wholeText(raw.top()) + "…" + wholeText(raw.bottom()) + " axFlipped=" + rectText(flipped(raw));
}

// The locale's time of day with seconds.
std::string timeOfDay(QTime now) {
  QString format = QLocale().timeFormat(QLocale::ShortFormat);
  if (!format.contains("ss") && format.contains("mm")) format.replace("mm", "mm:ss");
  return QLocale().toString(now, format).toStdString();
}

}  // namespace

std::string wholeText(double value) {
  return std::isfinite(value) ? std::to_string(static_cast<long long>(std::trunc(value))) : "0";
}

std::string rectText(const QRectF& rect) {
  return wholeText(rect.top()) + "…" + wholeText(rect.bottom()) + " x=" + wholeText(rect.left());
}

QWidget* visibleMainWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && widget->objectName().startsWith("tamsel-main")) return widget;
  }
  return nullptr;
}

SealedTextView* findScratchpad(QWidget* root) {
  if (root == nullptr) return nullptr;
  if (auto* view = dynamic_cast<SealedTextView*>(root)) return view;
  for (QObject* child : root->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) {
      if (auto* found = findScratchpad(widget)) return found;
    }
  }
  return nullptr;
}

std::optional<std::string> caretSourcesLine(const platform::accessibility::Accessibility& ax, QTime now) {
  QWidget* window = visibleMainWindow();
  SealedTextView* view = findScratchpad(window);
  QScreen* screen = window != nullptr ? window->screen() : nullptr;
  if (view == nullptr || screen == nullptr || QGuiApplication::primaryScreen() == nullptr) return std::nullopt;

  const int n = static_cast<int>(view->toPlainText().size());
  QWidget* viewport = view->viewport();
  // (a) the layout's line box at the end of the text, on screen.
  const QRectF line = endOfTextLine(*view, n);
  const QRectF truth = flipped(QRectF(viewport->mapToGlobal(line.topLeft()), line.size()));
  // (b) what the input method is told: the cursor rectangle at the end.
  QTextCursor end(view->document());
  end.setPosition(n);
  const QRectF cursor = view->cursorRect(end);
  const QRectF firstRect = flipped(QRectF(viewport->mapToGlobal(cursor.topLeft()), cursor.size()));
  // (c) the view's accessibility: the character rectangle at the end.
  QRectF accessibility;
  if (QAccessibleInterface* face = QAccessible::queryAccessibleInterface(view)) {
    if (QAccessibleTextInterface* text = face->textInterface()) accessibility = flipped(text->characterRect(n));
  }

  const QRect frame = screen->geometry();
  std::string out = timeOfDay(now) + " display=" + screen->name().toStdString() + " " + std::to_string(frame.x()) + "," +
                    std::to_string(frame.y()) + " " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
                    " @" + wholeText(screen->devicePixelRatio()) + "x len=" + std::to_string(n);
  out += " | (a) truth=" + rectText(truth);
  out += " | (b) firstRect=" + rectText(firstRect);
  out += " | (c) accessibilityFrame=" + rectText(accessibility);
  out += " | (d) " + desktopSource(ax, n) + "\n";
  return out;
}

void probeCaretSources(const platform::accessibility::Accessibility& ax, const std::filesystem::path& file, QTime now) {
  auto line = caretSourcesLine(ax, now);
  if (!line) {
    (void)platform::writeFileAtomically(file, "no visible Scratchpad\n");
    return;
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << *line;
}

}  // namespace tamsel::app::snapshots
