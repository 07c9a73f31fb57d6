#include "platform/ui/wrapped_lines.h"

#include <QEvent>
#include <QLabel>

namespace tamsel::platform::ui {

namespace {

// Owned by its label: renews the label's minimum height whenever its width or text may have changed.
class LinesHeight final : public QObject {
 public:
  explicit LinesHeight(QLabel& label) : QObject(&label) { label.installEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* label = static_cast<QLabel*>(watched);
    switch (event->type()) {
      // Only at the width it has been given: before its first layout a label is 100 points wide,
      // and the lines it would need there are many more.
      case QEvent::Resize:
      case QEvent::FontChange:
      case QEvent::Paint: {  // a new text repaints the label before any layout sees it
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : 0;
        if (needed > 0 && needed != label->minimumHeight()) label->setMinimumHeight(needed);
        break;
      }
      default: break;
    }
    return false;
  }
};

}  // namespace

void keepLinesTall(QLabel& label) {
  label.setWordWrap(true);
  new LinesHeight(label);
}

}  // namespace tamsel::platform::ui
