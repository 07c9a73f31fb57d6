#include "app/main_window/sealed_text_view.h"

#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "app/views/kit/tamsel_font.h"
#include "platform/ui/focus_ring.h"

namespace tamsel::app::main_window {

SealedTextView::SealedTextView(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setUndoRedoEnabled(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_InputMethodEnabled);
  setTabChangesFocus(true);
  connect(this, &QTextEdit::cursorPositionChanged, this, [this] { reportCaret(); });
  connect(this, &QTextEdit::selectionChanged, this, [this] { reportCaret(); });
  setLineMetrics(fontSize_, lineHeight_);
}

bool SealedTextView::focusedRecordsForReport() {
  QWidget* window = QApplication::activeWindow();
  const auto* view = window ? dynamic_cast<const SealedTextView*>(window->focusWidget()) : nullptr;
  return view && view->recordsForReport;
}

void SealedTextView::setLineMetrics(double fontSize, double lineHeight) {
  fontSize_ = fontSize;
  lineHeight_ = lineHeight;
  const QFont font = views::TamselFont::ctFont(fontSize, 400);
  setFont(font);
  document()->setDefaultFont(font);
  applyLineMetrics();
}

void SealedTextView::applyLineMetrics() {
  QTextBlockFormat format;
  format.setLineHeight(fontSize_ * lineHeight_, QTextBlockFormat::FixedHeight);
  QTextCursor all(document());
  all.select(QTextCursor::Document);
  all.mergeBlockFormat(format);
  // New blocks typed later take the current block's format, so the typing cursor carries it too.
  QTextCursor typing = textCursor();
  typing.mergeBlockFormat(format);
}

void SealedTextView::setInset(QSizeF inset) {
  inset_ = inset;
  document()->setDocumentMargin(inset.height());
  const int extra = std::max(0, static_cast<int>(inset.width() - inset.height()));
  setViewportMargins(extra, 0, extra, viewportMargins().bottom());
}

void SealedTextView::setBottomInset(double inset) {
  const QMargins margins = viewportMargins();
  setViewportMargins(margins.left(), margins.top(), margins.right(), static_cast<int>(inset));
}

void SealedTextView::setString(const QString& text) {
  const bool blocked = blockSignals(true);
  setPlainText(text);
  applyLineMetrics();
  blockSignals(blocked);
  reportContent();
}

void SealedTextView::append(const QString& text) {
  QTextCursor end(document());
  end.movePosition(QTextCursor::End);
  end.insertText(text);
}

QString SealedTextView::markedText() const {
  const QTextLayout* layout = textCursor().block().layout();
  return layout ? layout->preeditAreaText() : QString();
}

QRectF SealedTextView::caretRect() const {
  const QPointF scroll(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const double margin = document()->documentMargin();
  const QString marked = markedText();
  if (document()->isEmpty() && marked.isEmpty()) return QRectF(QPointF(margin, margin) - scroll, QSizeF(1, fontSize_ * 1.4));

  QTextBlock block;
  int position = 0;  // in the block's layout, which holds the marked text
  if (!marked.isEmpty()) {
    block = textCursor().block();
    position = block.layout()->preeditAreaPosition() + static_cast<int>(marked.size());
  } else {
    const int start = textCursor().selectionStart();
    block = document()->findBlock(start);
    position = start - block.position();
  }
  const QTextLayout* layout = block.layout();
  const QTextLine line = layout ? layout->lineForTextPosition(position) : QTextLine();
  if (!line.isValid()) return QRectF(QPointF(margin, margin) - scroll, QSizeF(1, fontSize_ * lineHeight_));
  const QPointF origin = layout->position();
  return QRectF(origin.x() + line.cursorToX(position) - scroll.x(), origin.y() + line.y() - scroll.y(), 1,
                fontSize_ * lineHeight_);
}

void SealedTextView::reportContent() {
  if (onContentChange) onContentChange(!document()->isEmpty() || hasMarkedText());
  reportCaret();
}

void SealedTextView::reportCaret() {
  if (onCaretChange) onCaretChange(caretRect());
}

void SealedTextView::inputMethodEvent(QInputMethodEvent* event) {
  QTextEdit::inputMethodEvent(event);
  reportContent();
  if (!hasMarkedText() && onCompositionEnd) onCompositionEnd();
}

void SealedTextView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::ControlModifier) {
    insertPlainText("\t");
    return;
  }
  QTextEdit::keyPressEvent(event);
}

void SealedTextView::paintEvent(QPaintEvent* event) {
  QTextEdit::paintEvent(event);
  QPainter painter(viewport());
  platform::ui::drawFocusRing(painter, *this, QRectF(viewport()->rect()), focusRingRadius_);
}

// The ring spans the viewport, which a change of focus repaints only around the caret.
void SealedTextView::focusInEvent(QFocusEvent* event) {
  QTextEdit::focusInEvent(event);
  viewport()->update();
}
void SealedTextView::focusOutEvent(QFocusEvent* event) {
  QTextEdit::focusOutEvent(event);
  viewport()->update();
}

}  // namespace tamsel::app::main_window
