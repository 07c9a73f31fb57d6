#include "platform/ui/wrapped_lines.h"

#include <QEvent>
#include <QLabel>

namespace tamsel::platform::ui {

namespace {

// The height a label's lines need at `width`. Measured on a probe with the label's text and settings,
// since a label's own height for a width is never less than its minimum height: asked of the label
// itself, a minimum once set at a narrow width would hold it that tall at every width after.
int linesHeight(const QLabel& label, int width) {
  static QLabel* probe = [] {
    auto* made = new QLabel;
    made->setAttribute(Qt::WA_DontShowOnScreen);
    return made;
  }();
  probe->setFont(label.font());
  probe->setTextFormat(label.textFormat());
  probe->setAlignment(label.alignment());
  probe->setMargin(label.margin());
  probe->setIndent(label.indent());
  probe->setContentsMargins(label.contentsMargins());
  probe->setWordWrap(true);
  probe->setText(label.text());
  return probe->heightForWidth(width);
}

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
        const int needed = label->wordWrap() ? linesHeight(*label, label->width()) : 0;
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
