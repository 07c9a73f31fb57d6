#pragma once
// LanguageTokenField: where the user chooses the dictation languages: a chip per chosen language and a
// search field in a wrapping box; typing opens a ranked list of at most eight catalogue languages,
// which the arrows walk and Return or a click adds; Backspace in the empty field removes the last
// chip. The chosen languages are AppState.selectedLanguages (stored under "languages.selected" and
// published to settings sync); the field holds only its query, highlight and focus, and redraws its
// chips whenever the state's list changes. The last language cannot be removed one by one; "Clear
// all" (offered by setup) empties the list. Main thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include "app/settings/language_catalog.h"

class QPushButton;
class QVBoxLayout;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_pages {

class TokenFlow;

class LanguageTokenField : public QWidget {
 public:
  static constexpr int shownSuggestions = 8;

  // The catalogue languages matching `query` (trimmed of spaces and tabs, folded), those already
  // chosen left out: first those with a field (English name, endonym, code) that begins with it,
  // then those that only contain it, each in catalogue order. Empty for an empty query.
  static std::vector<LanguageInfo> suggestions(std::string_view query, const std::vector<std::string>& chosen);

  LanguageTokenField(AppState& appState, bool offersClearAll, QWidget* parent = nullptr);
  ~LanguageTokenField() override;

  std::vector<LanguageInfo> selected() const;
  std::vector<LanguageInfo> suggestions() const;
  void add(const LanguageInfo& language);
  void remove(const LanguageInfo& language);
  void addHighlighted();
  // +1 or −1 through the shown suggestions, wrapping; false (ignored) when none is shown.
  bool move(int step);
  void clearAll();

  std::string query() const;
  int highlighted() const { return highlighted_; }
  bool focused() const { return focused_; }
  void setFocused(bool focused);
  QLineEdit& searchField() { return *search_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The key handlers the search field offers its presses to first; true: handled.
  bool handleKey(int key);
  void rebuildChips();
  void rebuildSuggestions();
  void refresh();

  AppState& appState_;
  bool offersClearAll_;
  int highlighted_ = 0;
  bool focused_ = false;
  QWidget* box_ = nullptr;
  TokenFlow* flow_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
  QPushButton* clearAll_ = nullptr;
  std::vector<QPointer<QWidget>> chips_;
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::app::settings_pages
