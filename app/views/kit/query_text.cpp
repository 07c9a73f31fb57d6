#include "app/views/kit/query_text.h"

namespace tamsel::app::views {

QueryText::QueryText(std::string text, QWidget* parent) : QLabel(parent), text_(std::move(text)) {
  setObjectName("settings.matchText");
  setWordWrap(true);
  redraw();
}

void QueryText::setQuery(std::vector<std::string> words, Highlight highlight) {
  words_ = std::move(words);
  highlight_ = std::move(highlight);
  redraw();
}

void QueryText::redraw() {
  if (words_.empty() || !highlight_) {
    setTextFormat(Qt::PlainText);
    setText(QString::fromStdString(text_));
    return;
  }
  setTextFormat(Qt::RichText);
  setText(highlight_(text_, words_, *this));
}

}  // namespace tamsel::app::views
