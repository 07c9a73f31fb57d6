#pragma once
// GridPageModel: the state of a poster grid over the children of one library node (a library,
// folder, box set, playlist or user view): the sort and filter, the items loaded in pages of 100,
// the server's total, whether a page request is in flight and the last failure's text.
//
// - appeared(), and every sort or filter change: empties the list and loads the first page.
// - cellAppeared(id): the last loaded item's cell coming on screen loads the next page (the only
//   paging trigger); nothing once the list is as long as the total.
// - A cache revision reloads the pages shown (one request per 100 shown, at least one) and replaces
//   the list in one step, silently keeping it when any request fails.
// - A sort or filter change while a page request is in flight: when that request ends its items
//   (of the old order) are dropped and the first page of the current order is loaded.
//
// Main thread only; loads run as main-actor tasks that keep the model alive until they end.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/async.h"
#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

class GridPageModel : public std::enable_shared_from_this<GridPageModel> {
 public:
  static constexpr std::int64_t pageSize = 100;

  enum class Sort { name, added, released, rating };
  enum class Filter { all, unplayed, favorites };
  static constexpr Sort sorts[] = {Sort::name, Sort::added, Sort::released, Sort::rating};
  static constexpr Filter filters[] = {Filter::all, Filter::unplayed, Filter::favorites};
  // The raw values, which are also the menus' texts.
  static std::string_view name(Sort sort);
  static std::string_view name(Filter filter);
  static std::optional<Sort> parseSort(std::string_view text);
  static std::optional<Filter> parseFilter(std::string_view text);

  // `changed` runs on the main thread after each change of what the page shows.
  static std::shared_ptr<GridPageModel> make(const BrowseEnvironment& env, JellyfinItem parent,
                                             std::function<void()> changed);

  const JellyfinItem& parent() const { return parent_; }
  Sort sort() const { return sort_; }
  Filter filter() const { return filter_; }
  const std::vector<JellyfinItem>& items() const { return items_; }
  std::optional<std::int64_t> total() const { return total_; }
  bool loading() const { return loading_; }
  const std::optional<std::string>& error() const { return error_; }
  // Moves each time the list is emptied or replaced rather than grown (a view rebuilds its cells).
  std::uint64_t listGeneration() const { return listGeneration_; }

  // The items query for the current sort and filter from `start`.
  JellyfinSessionCalls::Query query(std::int64_t start) const;

  void appeared();
  void setSort(Sort sort);
  void setFilter(Filter filter);
  void cellAppeared(const std::string& id);
  void revisionChanged();
  // The view is going: nothing is told from here on.
  void detach() { changed_ = nullptr; }

  // The next page (nothing without a session, while one is in flight, or when all are loaded).
  platform::async::Async<void> more();
  // Reloads the pages shown.
  platform::async::Async<void> refresh();

 private:
  GridPageModel(const BrowseEnvironment& env, JellyfinItem parent, std::function<void()> changed);
  void reload();
  void startMore();
  void tell();

  const BrowseEnvironment& env_;
  const JellyfinItem parent_;
  std::function<void()> changed_;
  Sort sort_ = Sort::name;
  Filter filter_ = Filter::all;
  std::vector<JellyfinItem> items_;
  std::optional<std::int64_t> total_;
  bool loading_ = false;
  std::optional<std::string> error_;
  std::uint64_t listGeneration_ = 0;
};

}  // namespace tamsel::player::browse
