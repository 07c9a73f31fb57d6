#pragma once
// WordDiffText: a comparison shown as one run of rich text. Parts are joined by one plain space;
// a removed word is struck through in red on pale red and an added one green on pale green, each
// padded by thin spaces that carry its colours, the same in light and dark appearance. It sets no
// font (the caller's applies). Main thread.
#include <string_view>

#include <QLabel>

namespace tamsel::app::reports_views {

class WordDiffText : public QLabel {
 public:
  WordDiffText(std::string_view oldText, std::string_view newText, QWidget* parent = nullptr);
  void set(std::string_view oldText, std::string_view newText);
  // The rich text for the two texts (what the label shows).
  static QString html(std::string_view oldText, std::string_view newText);
};

}  // namespace tamsel::app::reports_views
