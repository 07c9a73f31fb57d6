#include "app/settings/views/match_text.h"

#include <optional>

#include <QApplication>
#include <QPalette>

namespace tamsel::app {

namespace {

std::optional<platform::ui::DynamicColor>& chosenAccent() {
  static std::optional<platform::ui::DynamicColor> colour;
  return colour;
}

}  // namespace

void SettingsHighlight::setAccent(platform::ui::DynamicColor colour) { chosenAccent() = std::move(colour); }

platform::ui::DynamicColor SettingsHighlight::accent() {
  if (chosenAccent()) return *chosenAccent();
  return platform::ui::DynamicColor::fixed(QApplication::palette().color(QPalette::Highlight));
}

QString SettingsHighlight::html(const Highlighted& highlighted, const QColor& colour) {
  const std::string& text = highlighted.text;
  std::vector<bool> marked(text.size(), false);
  for (const auto& range : highlighted.ranges)
    for (std::size_t i = range.begin; i < range.end && i < text.size(); ++i) marked[i] = true;
  const QString open = QString("<span style=\"background-color: rgba(%1, %2, %3, 0.35); font-weight: bold;\">")
                           .arg(colour.red())
                           .arg(colour.green())
                           .arg(colour.blue());
  QString out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    while (end < text.size() && marked[end] == marked[at]) ++end;
    const QString piece = QString::fromUtf8(text.data() + at, static_cast<qsizetype>(end - at)).toHtmlEscaped();
    out += marked[at] ? open + piece + "</span>" : piece;
    at = end;
  }
  return out;
}

QString SettingsHighlight::query(const std::string& text, const std::vector<std::string>& words, const QWidget& on) {
  return html(SettingsHighlight::text(text, words), accent().resolve(on));
}

void applySettingsQuery(QWidget& root, const std::vector<std::string>& words) {
  if (auto* self = dynamic_cast<views::QueryText*>(&root)) self->setQuery(words, SettingsHighlight::query);
  for (QLabel* label : root.findChildren<QLabel*>())
    if (auto* match = dynamic_cast<views::QueryText*>(label)) match->setQuery(words, SettingsHighlight::query);
}

}  // namespace tamsel::app
