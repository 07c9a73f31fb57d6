#pragma once
// ScratchTextView: the host's side of a SealedTextView. It keeps the view's text equal to a two-way
// string binding (the user's edits are written back at once; the host's changes are applied on its
// next update(), except while an input method is composing), publishes content and caret to the
// host, and focuses the view when the host raises its focus counter. ScratchCaret carries the caret
// rectangle, in the scroll area's coordinates with the origin at its bottom-left and y up.
//
// A change of the bound text during a composition is kept, never dropped: when the composition ends,
// a bound text that extends what the view held when the reset was skipped has that extension
// appended after the composed result; any other bound text replaces the view's. Main thread.
#include <functional>
#include <optional>
#include <string>

#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "app/main_window/sealed_text_view.h"
#include "platform/async/change_signal.h"

namespace tamsel::app::main_window {

template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(T)> set;
};

class ScratchCaret {
 public:
  const QRectF& rect() const { return rect_; }
  // Observers hear of a new rectangle only when it differs from the current one.
  void setRect(const QRectF& rect) {
    if (rect == rect_) return;
    rect_ = rect;
    changes_.tell(rect_);
  }
  platform::ChangeSignal<QRectF>& changes() { return changes_; }

 private:
  QRectF rect_;
  platform::ChangeSignal<QRectF> changes_;
};

class ScratchTextView : public QWidget {
 public:
  struct Inputs {
    Binding<std::string> text;
    bool editable = true;
    bool recordsForReport = false;
    double fontSize = 14;
    double lineHeight = 1.55;
    QSizeF inset{14, 14};
    bool focusOnAppear = false;
    std::optional<Binding<bool>> hasContent;
    ScratchCaret* caret = nullptr;  // outlives the view
    int focusRequest = 0;
    double bottomInset = 0;
  };

  explicit ScratchTextView(Inputs inputs, QWidget* parent = nullptr);

  // The host's inputs changed (or its bound text did): brings the view in line with them.
  void update(Inputs inputs);
  void update() { update(inputs_); }
  const Inputs& inputs() const { return inputs_; }
  SealedTextView& textView() { return *view_; }

 protected:
  // The caret is measured from the bottom edge, so a new height moves it.
  void resizeEvent(QResizeEvent* event) override;

 private:
  void textDidChange();
  void compositionEnded();
  void focusLater();
  void publishCaret(QRectF inView);

  Inputs inputs_;
  SealedTextView* view_;
  int focusRequestSeen_ = 0;
  double bottomInsetSet_ = 0;
  // The bound text not yet applied because of a composition, and the view's text at that moment.
  struct Pending {
    std::string bound;
    std::string base;
  };
  std::optional<Pending> pending_;
};

}  // namespace tamsel::app::main_window
