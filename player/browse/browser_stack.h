#pragma once
// BrowserStack: one navigation stack per shown library entry: the root page (the home page or a
// library's grid) under the pages pushed above it, each an item's page as its type calls for
// (routeOf). It owns the environment every page in it reads (the session, the coordinator's calls)
// and makes `open` push onto its path. An open request of the coordinator (search picked a result)
// is honoured when the stack is first shown and on every change the host reports: it is cleared,
// then its item pushed above whatever shows, also when that item is already on the path.
// A new sidebar selection makes a new stack, so the path starts empty. Back floats over the top
// page's top-left corner, so a pushed page's header reaches the stack's top edge.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

// The page an item opens, by its exact type text.
struct Route {
  enum class Page { series, grid, detail };
  Page page = Page::detail;
  std::optional<std::string> season{};  // the series page's chosen season ("Season": its own id)
  std::string title{};                  // the grid's title (the name, or empty)
};
Route routeOf(const JellyfinItem& item);
// The page widget for an item in `env`.
QWidget* itemPage(const BrowseEnvironment& env, const JellyfinItem& item);

class BrowserStack : public QWidget {
 public:
  using Root = std::function<QWidget*(const BrowseEnvironment& env)>;
  // `env` carries everything but `open`, which the stack sets.
  BrowserStack(BrowseEnvironment env, Root root, QWidget* parent = nullptr);

  const BrowseEnvironment& environment() const { return env_; }
  const std::vector<JellyfinItem>& path() const { return path_; }
  QWidget* root() const { return root_; }
  // The page on top (the root when the path is empty).
  QWidget* top() const;
  QPushButton& backButton() const { return *back_; }

  void push(const JellyfinItem& item);
  void back();
  // The host's word that the coordinator's open request changed.
  void openRequestChanged();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeBack();  // over the top page's top-left corner

  BrowseEnvironment env_;
  std::vector<JellyfinItem> path_;
  QStackedWidget* pages_ = nullptr;
  QWidget* root_ = nullptr;
  QPushButton* back_ = nullptr;
  bool shownOnce_ = false;
};

}  // namespace tamsel::player::browse
