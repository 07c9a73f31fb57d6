#include "app/main_window/scratch_text_view.h"

#include <QTextCursor>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/views/kit/qt_text.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::main_window {

namespace {
using views::qt;
std::string plain(const SealedTextView& view) { return view.toPlainText().toStdString(); }
}  // namespace

ScratchTextView::ScratchTextView(Inputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
  setObjectName("scratchTextView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new SealedTextView(this);
  view_->setObjectName("sealedTextView");
  layout->addWidget(view_);

  view_->setLineMetrics(inputs_.fontSize, inputs_.lineHeight);
  view_->setInset(inputs_.inset);
  view_->setReadOnly(!inputs_.editable);
  view_->recordsForReport = inputs_.recordsForReport;
  view_->onContentChange = [this](bool has) {
    if (inputs_.hasContent && inputs_.hasContent->get() != has) inputs_.hasContent->set(has);
  };
  view_->onCaretChange = [this](QRectF caret) { publishCaret(caret); };
  view_->onCompositionEnd = [this] { compositionEnded(); };
  view_->setString(qt(inputs_.text.get()));
  connect(view_, &QTextEdit::textChanged, this, [this] { textDidChange(); });
  // A counter value present at creation does not focus.
  focusRequestSeen_ = inputs_.focusRequest;
  if (inputs_.focusOnAppear)
    QTimer::singleShot(0, view_, [this] {
      if (view_->window()) view_->setFocus(Qt::OtherFocusReason);
    });
}

void ScratchTextView::publishCaret(QRectF inView) {
  if (!inputs_.caret) return;
  const QPointF topLeft = view_->viewport()->mapTo(view_, inView.topLeft().toPoint()) + (inView.topLeft() - inView.topLeft().toPoint());
  const QRectF inScroll(topLeft, inView.size());
  inputs_.caret->setRect(QRectF(inScroll.x(), view_->height() - inScroll.bottom(), inScroll.width(), inScroll.height()));
}

void ScratchTextView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  view_->reportCaret();
}

void ScratchTextView::update(Inputs inputs) {
  inputs_ = std::move(inputs);
  view_->setReadOnly(!inputs_.editable);
  if (bottomInsetSet_ != inputs_.bottomInset) {
    bottomInsetSet_ = inputs_.bottomInset;
    view_->setBottomInset(inputs_.bottomInset);
    view_->ensureCursorVisible();
    view_->reportCaret();
  }
  view_->recordsForReport = inputs_.recordsForReport;

  const std::string bound = inputs_.text.get();
  if (pending_ && !view_->hasMarkedText()) compositionEnded();
  if (plain(*view_) != bound && !(pending_ && pending_->bound == bound)) {
    if (view_->hasMarkedText() && !SealedTextView::probeOldBehaviour) {
      ++SealedTextView::resetsSkipped;
      // Keep the earliest base: the extension is measured from the text the composition started over.
      pending_ = Pending{bound, pending_ ? pending_->base : plain(*view_)};
      return;  // the focus request waits for a later update
    }
    view_->setString(qt(bound));
    view_->moveCursor(QTextCursor::End);
  }
  if (inputs_.focusRequest != focusRequestSeen_) {
    focusRequestSeen_ = inputs_.focusRequest;
    focusLater();
  }
}

void ScratchTextView::focusLater() {
  QTimer::singleShot(0, view_, [this] {
    if (QWidget* window = view_->window()) platform::ui::front(*window);
    view_->setFocus(Qt::OtherFocusReason);
    view_->reportCaret();
  });
}

void ScratchTextView::textDidChange() {
  const std::string shown = plain(*view_);
  if (pending_) {
    if (!view_->hasMarkedText()) return;  // the composition's end applies the pending text
    // Still composing: the binding keeps the pending extension after what the view holds now.
    const bool extends = pending_->bound.starts_with(pending_->base);
    const std::string merged = extends ? shown + pending_->bound.substr(pending_->base.size()) : pending_->bound;
    pending_ = Pending{merged, shown};
    if (inputs_.text.get() != merged) inputs_.text.set(merged);
    view_->reportContent();
    return;
  }
  if (inputs_.text.get() != shown) inputs_.text.set(shown);
  view_->reportContent();
}

void ScratchTextView::compositionEnded() {
  if (!pending_) return;
  const Pending pending = *pending_;
  pending_.reset();
  const std::string shown = plain(*view_);
  if (pending.bound.starts_with(pending.base)) {
    const std::string extension = pending.bound.substr(pending.base.size());
    if (!extension.empty()) view_->append(qt(extension));  // writes the whole text back through textDidChange
    else if (inputs_.text.get() != shown) inputs_.text.set(shown);
    return;
  }
  view_->setString(qt(pending.bound));
  view_->moveCursor(QTextCursor::End);
  if (inputs_.text.get() != pending.bound) inputs_.text.set(pending.bound);
}

}  // namespace tamsel::app::main_window
