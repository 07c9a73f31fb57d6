#include "app/reports/views/word_diff_text.h"

#include "app/reports/views/word_diff.h"

namespace tamsel::app::reports_views {

namespace {
constexpr const char* thinSpace = "\u2009";
}

WordDiffText::WordDiffText(std::string_view oldText, std::string_view newText, QWidget* parent) : QLabel(parent) {
  setObjectName("wordDiff");
  setTextFormat(Qt::RichText);
  setWordWrap(true);
  set(oldText, newText);
}

void WordDiffText::set(std::string_view oldText, std::string_view newText) { setText(html(oldText, newText)); }

QString WordDiffText::html(std::string_view oldText, std::string_view newText) {
  QString out;
  bool first = true;
  for (const auto& part : WordDiff::parts(oldText, newText)) {
    if (!first) out += ' ';
    first = false;
    const QString word = QString::fromStdString(part.word).toHtmlEscaped();
    switch (part.kind) {
      case WordDiff::Part::Kind::same: out += word; break;
      case WordDiff::Part::Kind::removed:
        out += QString("<span style=\"color:#a33224; background-color:#fceeec; text-decoration:line-through\">%1%2%1</span>")
                   .arg(thinSpace, word);
        break;
      case WordDiff::Part::Kind::added:
        out += QString("<span style=\"color:#22693a; background-color:#e7f3e9\">%1%2%1</span>").arg(thinSpace, word);
        break;
    }
  }
  // Pre-wrapped, so that the rich-text parser keeps the thin spaces it would fold as white space.
  return out.isEmpty() ? out : "<span style=\"white-space:pre-wrap\">" + out + "</span>";
}

}  // namespace tamsel::app::reports_views
