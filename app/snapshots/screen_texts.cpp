#include "app/snapshots/screen_texts.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

namespace tamsel::app::snapshots {
namespace {

void addText(std::vector<std::string>& texts, const QString& text) {
  if (!text.trimmed().isEmpty()) texts.push_back(text.toStdString());
}

void addWidgetTexts(std::vector<std::string>& texts, const QWidget& widget) {
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) addText(texts, label->text());
  if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) addText(texts, button->text());
  if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) {
    addText(texts, line->text());
    addText(texts, line->placeholderText());
  }
  if (const auto* edit = qobject_cast<const QTextEdit*>(&widget)) {
    addText(texts, edit->toPlainText());
    addText(texts, edit->placeholderText());
  }
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget)) {
    addText(texts, plain->toPlainText());
    addText(texts, plain->placeholderText());
  }
  if (const auto* box = qobject_cast<const QGroupBox*>(&widget)) addText(texts, box->title());
  if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
    for (int i = 0; i < combo->count(); ++i) addText(texts, combo->itemText(i));
  }
  if (const auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
    for (int i = 0; i < tabs->count(); ++i) addText(texts, tabs->tabText(i));
  }
  addText(texts, widget.windowTitle());
  addText(texts, widget.toolTip());
  addText(texts, widget.accessibleName());
  addText(texts, widget.accessibleDescription());
  for (const QAction* action : widget.actions()) {
    addText(texts, action->text());
    if (action->menu()) addWidgetTexts(texts, *action->menu());
  }
}

bool isWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string> screenTexts(const QWidget& root) {
  std::vector<std::string> texts;
  addWidgetTexts(texts, root);
  for (const QWidget* child : root.findChildren<QWidget*>()) addWidgetTexts(texts, *child);
  return texts;
}

std::vector<std::string> foreignSystemWords(std::string_view text) {
  std::vector<std::string> found;
  // Whole words, then "TIS" at a word's start (TISSelectInputSource).
  for (std::string_view word : {"Mac", "macOS", "Finder", "Dock", "fn", "TIS"}) {
    const bool prefix = word == "TIS";
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
      const std::size_t end = at + word.size();
      const bool alone = (at == 0 || !isWordCharacter(text[at - 1])) &&
                         (prefix || end == text.size() || !isWordCharacter(text[end]));
      if (alone) {
        found.emplace_back(word);
        break;
      }
    }
  }
  for (std::string_view symbol : {"⌘", "⌥", "Option key", "RivodArizo"})
    if (text.find(symbol) != std::string_view::npos) found.emplace_back(symbol);
  return found;
}

}  // namespace tamsel::app::snapshots
