#pragma once
// SealedTextView: the Scratchpad's text view (and the report window's reproduction area). Plain text
// with undo and every standard editing operation; the input method's marked text is its preedit
// (QInputMethodEvent, from IBus on X11 or from the simulated desktop's field). After every change of
// text, marked text or selection it tells its host whether it has content (marked text counts) and
// where its caret is. Every line is exactly fontSize × lineHeight high, which is why it is a
// QTextEdit held to plain text: the plain-text layout ignores fixed line heights. Main thread.
#include <functional>
#include <string>

#include <QRectF>
#include <QTextEdit>

namespace tamsel::app::main_window {

class SealedTextView : public QTextEdit {
 public:
  explicit SealedTextView(QWidget* parent = nullptr);

  // Whether a dictation into this view is recorded for a report (the coordinator reads it).
  bool recordsForReport = false;
  std::function<void(bool hasContent)> onContentChange;
  // The caret in the viewport's coordinates (origin top-left).
  std::function<void(QRectF caret)> onCaretChange;
  // Called after an input-method event that left no marked text (a commit or a cancelled composition).
  std::function<void()> onCompositionEnd;

  // For the Scratchpad's diagnostics probe: the marked-text guard off, and the resets it skipped.
  static inline bool probeOldBehaviour = false;
  static inline int resetsSkipped = 0;

  // Whether the key window's focus is a SealedTextView that records dictations for a report (what the
  // dictation coordinator asks when a dictation starts in this application).
  static bool focusedRecordsForReport();

  // The font size and line-height multiple; every line is then size × multiple high.
  void setLineMetrics(double fontSize, double lineHeight);
  // Sets the whole text (applying the line metrics) and reports content.
  void setString(const QString& text);
  // Appends at the end without moving the caret.
  void append(const QString& text);
  // The margin between the text and the view's edges (horizontal, vertical).
  void setInset(QSizeF inset);
  // Extra room below the text inside the scroll area.
  void setBottomInset(double inset);
  int bottomInset() const { return viewportMargins().bottom(); }

  bool hasMarkedText() const { return !markedText().isEmpty(); }
  QString markedText() const;
  // The caret: the end of the marked text when there is some, else the start of the selection.
  QRectF caretRect() const;

  void reportContent();
  void reportCaret();
  // The corners of the focus ring it draws around its viewport, those of the box it sits in.
  void setFocusRingRadius(double radius) { focusRingRadius_ = radius; }

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override;
  // Tab moves the focus on, as in a form; Ctrl+Tab types the tab.
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void applyLineMetrics();

  double fontSize_ = 14;
  double lineHeight_ = 1.55;
  QSizeF inset_{0, 0};
  double focusRingRadius_ = 6;
};

}  // namespace tamsel::app::main_window
