#pragma once
// QueryText: a text that highlights a search's words wherever they occur; with no words it shows the
// text exactly. How the words light up (what matches and in which colour) is given with them, so the
// kit knows no search: the settings window hands its query's words and its highlight to every
// QueryText of its list (applySettingsQuery), as a view passes a value down to the views inside it.
#include <functional>
#include <string>
#include <vector>

#include <QLabel>

namespace tamsel::app::views {

class QueryText : public QLabel {
 public:
  // The text as rich text with `words` lit up, drawn on `on` (for its appearance).
  using Highlight = std::function<QString(const std::string& text, const std::vector<std::string>& words, const QWidget& on)>;

  explicit QueryText(std::string text, QWidget* parent = nullptr);
  // The words to highlight; empty shows the plain text.
  void setQuery(std::vector<std::string> words, Highlight highlight);
  const std::string& source() const { return text_; }

 private:
  void redraw();
  std::string text_;
  std::vector<std::string> words_;
  Highlight highlight_;
};

}  // namespace tamsel::app::views
