#pragma once
// SettingsWindowView: the settings window's content, one searchable page of every section. Each
// evaluation collects the items of every section (the builders the program registers, the
// vocabulary section from the window's own VocabularyModel, the developer section only while the
// model shows it), lays them out for the search text (SettingsLayout) and logs its cost
// (SettingsBodyStats); the list is rebuilt only when what it shows changed. From top to bottom: the
// title, the search field (focused on opening, "?" for help), the list of section rows (title
// column 190, card at most 460, answers 190 in the wide layout from 932 points; answers under the
// title in the narrow one), and the key hints.
//
// The keyboard (search field keys, Ctrl+F / Ctrl+K, Ctrl+Alt+Shift+D), the navigator's requests
// (consumed when the window shows and on every new revision, then scrolled to and lit for 1.6 s on
// the given clock) and the model's sheets are handled here. Links in rows and answers that name a
// settings item navigate; other links open in the desktop's browser. Main thread.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/settings/settings_layout.h"
#include "app/settings/settings_navigation.h"
#include "app/settings/settings_window_model.h"
#include "app/settings/views/window/settings_sheets.h"
#include "app/state/pages_opener.h"
#include "app/vocabulary/views/vocabulary_sheets.h"
#include "app/vocabulary/vocabulary_model.h"
#include "app/vocabulary/voice/clip_player.h"
#include "platform/async/executor.h"
#include "platform/os/clock.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class QToolButton;

namespace tamsel::app::settings_window {

class SectionCard;

class SettingsWindowView : public QWidget {
 public:
  static constexpr double wideFrom = 932;
  static constexpr double litSeconds = 1.6;

  // One section's items; the window's model is handed in for the help and developer sections.
  struct SectionBuilder {
    SettingsSectionID section;
    std::function<std::vector<SettingsItem>(SettingsWindowModel& model)> items;
    // Shown under the section's title (the lessons' progress); none: nothing.
    std::function<QWidget*(QWidget* parent)> header = {};
  };

  struct Environment {
    std::vector<SectionBuilder> sections;  // the vocabulary section is the window's own
    vocabulary::VocabularyModel::Environment vocabulary;
    std::shared_ptr<vocabulary::ClipPlayer> player;  // the takes' player (Space on a word)
    SettingsNavigator& navigator;
    PagesOpener& pages;
    platform::Clock& clock;  // the highlight's time
    platform::async::Executor main;
    platform::async::Executor background;  // the device report
    std::function<std::string()> deviceReport;
    SheetPages sheetPages;
    std::string supportAddress;
    std::function<void(std::string_view)> textLog;  // the body timing lines
    bool canary = false;
    // Drawn off screen by tools: appearing leaves the audio flag, the silent-input check and the focus alone.
    bool snapshot = false;
    // On appearing (true) and disappearing (false), unless in snapshot mode: the audio section's
    // monitoring and silent-input check.
    std::function<void(bool open)> audioSettingsOpen;
    // On every appearing: the rows' data refreshes (login item, model summary).
    std::function<void()> refresh;
    // What the page's sheets record, play and hear with; none: the page opens no sheets or alerts.
    std::optional<vocabulary::VoiceSheetEnvironment> voiceSheets;
  };

  explicit SettingsWindowView(Environment environment, QWidget* parent = nullptr);
  ~SettingsWindowView() override;

  SettingsWindowModel& model() { return model_; }
  vocabulary::VocabularyModel& vocabulary() { return *vocabulary_; }
  const std::string& query() const { return query_; }
  // The search text as if typed or cleared (selection, expanded sections).
  void setQuery(std::string text);
  const std::set<SettingsSectionID>& expanded() const { return expanded_; }
  const std::optional<std::string>& lit() const { return lit_; }
  const std::optional<std::string>& selected() const { return selected_; }
  bool wide() const { return contentWidth_ >= wideFrom; }
  const SettingsLayout& layout() const { return *layout_; }
  const std::vector<SettingsItem>& items() const { return items_; }
  QLineEdit& searchField() const { return *field_; }
  // The word of a selected vocabulary word row.
  std::optional<std::string> selectedWord() const;
  // The widget that carries `id` in the list (a row, answer, group header or section anchor).
  QWidget* widgetFor(const std::string& id) const;
  QScrollArea& scrollArea() const { return *scroll_; }
  // The presented sheet's content; null without one.
  QWidget* sheet() const { return sheetWidget_; }

  // Something a builder reads has changed (the state, a watch of the program's): the items are
  // collected again on the next turn, and the list rebuilt if what it shows changed.
  void refreshList() { scheduleEvaluate(); }

  // The keyboard (Return, arrows, Space, Delete, Escape in the search field): true when consumed.
  bool handleSearchKey(int key);
  void activate();
  void move(int step);
  void focusSearch();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void styleSearchBox(bool focused);
  std::vector<SettingsItem> collect();
  // Collects, lays out and (when what it shows changed) rebuilds the list.
  void evaluate();
  void scheduleEvaluate();
  void rebuildList();
  // The item whose row holds the focused control, and that control's name; none when the focus is
  // outside the list.
  std::optional<std::pair<std::string, QString>> focusedControl() const;
  QWidget* sectionRow(const SettingsLayout::Group& group, QWidget* parent);
  QWidget* answers(const SettingsLayout::Group& group, QWidget* parent);
  QWidget* expander(const SettingsLayout::Group& group, QWidget* parent);
  QWidget* nothingFound(QWidget* parent);
  QWidget* footer();
  void searchTextChanged();
  void applyHighlights();
  void scrollTo(const std::string& id, std::optional<SettingsNavigation::Anchor> anchor);
  void consumeNavigation();
  void jump(const std::string& id, SettingsNavigation::Anchor anchor);
  void presentSheet();
  void handleLink(const QString& url);
  std::string signature() const;

  Environment environment_;
  SettingsWindowModel model_;
  std::unique_ptr<vocabulary::VocabularyModel> vocabulary_;
  std::unique_ptr<vocabulary::VocabularySheets> vocabularySheets_;  // goes before the model
  std::string query_;
  std::set<SettingsSectionID> expanded_;
  std::optional<std::string> lit_;
  std::optional<std::string> selected_;
  std::set<std::string> openGroups_;
  double contentWidth_ = 1100;
  std::vector<SettingsItem> items_;
  std::optional<SettingsLayout> layout_;
  std::optional<std::string> built_;
  bool evaluateScheduled_ = false;

  QLabel* title_ = nullptr;
  QLineEdit* field_ = nullptr;
  QWidget* fieldBox_ = nullptr;
  QToolButton* clear_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* list_ = nullptr;
  std::optional<std::string> builtQuery_;  // the query of the list shown
  std::map<std::string, QWidget*> targets_;
  std::vector<SectionCard*> cards_;
  std::map<std::string, QWidget*> tinted_;  // answers and section titles, tinted by lit / selected
  QPointer<QWidget> sheetDialog_;
  QWidget* sheetWidget_ = nullptr;
  std::optional<std::string> sheetID_;
  std::uint64_t modelListener_ = 0, vocabularyListener_ = 0, navigatorListener_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::settings_window
