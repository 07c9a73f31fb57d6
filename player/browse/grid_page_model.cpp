#include "player/browse/grid_page_model.h"

#include "platform/async/task.h"

namespace tamsel::player::browse {

namespace {
struct SortRow {
  GridPageModel::Sort sort;
  std::string_view name;
  std::vector<std::string> keys;
  bool descending;
};
const std::vector<SortRow>& sortTable() {
  static const std::vector<SortRow> table{
      {GridPageModel::Sort::name, "Name", {"SortName"}, false},
      {GridPageModel::Sort::added, "Date Added", {"DateCreated", "SortName"}, true},
      {GridPageModel::Sort::released, "Release Date", {"PremiereDate", "ProductionYear", "SortName"}, true},
      {GridPageModel::Sort::rating, "Rating", {"CommunityRating", "SortName"}, true},
  };
  return table;
}
const SortRow& rowOf(GridPageModel::Sort sort) {
  for (const auto& row : sortTable())
    if (row.sort == sort) return row;
  return sortTable().front();
}
std::string_view filterServerName(GridPageModel::Filter filter) {
  switch (filter) {
    case GridPageModel::Filter::all: return {};
    case GridPageModel::Filter::unplayed: return "IsUnplayed";
    case GridPageModel::Filter::favorites: return "IsFavorite";
  }
  return {};
}
}  // namespace

std::string_view GridPageModel::name(Sort sort) { return rowOf(sort).name; }

std::string_view GridPageModel::name(Filter filter) {
  switch (filter) {
    case Filter::all: return "All";
    case Filter::unplayed: return "Unplayed";
    case Filter::favorites: return "Favorites";
  }
  return "All";
}

std::optional<GridPageModel::Sort> GridPageModel::parseSort(std::string_view text) {
  for (const auto& row : sortTable())
    if (row.name == text) return row.sort;
  return std::nullopt;
}

std::optional<GridPageModel::Filter> GridPageModel::parseFilter(std::string_view text) {
  for (const Filter filter : filters)
    if (name(filter) == text) return filter;
  return std::nullopt;
}

std::shared_ptr<GridPageModel> GridPageModel::make(const BrowseEnvironment& env, JellyfinItem parent,
                                                   std::function<void()> changed) {
  return std::shared_ptr<GridPageModel>(new GridPageModel(env, std::move(parent), std::move(changed)));
}

GridPageModel::GridPageModel(const BrowseEnvironment& env, JellyfinItem parent, std::function<void()> changed)
    : env_(env), parent_(std::move(parent)), changed_(std::move(changed)) {}

JellyfinSessionCalls::Query GridPageModel::query(std::int64_t start) const {
  JellyfinSessionCalls::Query query;
  query.parentId = parent_.id;
  if (parent_.collectionType == "movies") {
    query.types = {"Movie"};
    query.recursive = true;
  } else if (parent_.collectionType == "tvshows") {
    query.types = {"Series"};
    query.recursive = true;
  }
  const SortRow& row = rowOf(sort_);
  query.sortBy = row.keys;
  query.descending = row.descending;
  if (const auto filter = filterServerName(filter_); !filter.empty()) query.filters = {std::string(filter)};
  query.startIndex = start;
  query.limit = pageSize;
  return query;
}

void GridPageModel::appeared() { reload(); }

void GridPageModel::setSort(Sort sort) {
  if (sort == sort_) return;
  sort_ = sort;
  reload();
}

void GridPageModel::setFilter(Filter filter) {
  if (filter == filter_) return;
  filter_ = filter;
  reload();
}

void GridPageModel::reload() {
  items_.clear();
  total_.reset();
  ++listGeneration_;
  tell();
  startMore();  // while a request is in flight this finds `loading`: that request's end loads again
}

void GridPageModel::cellAppeared(const std::string& id) {
  if (!items_.empty() && items_.back().id == id) startMore();
}

void GridPageModel::revisionChanged() {
  platform::async::spawn(env_.main->executor(), [self = shared_from_this()] { return self->refresh(); });
}

void GridPageModel::startMore() {
  platform::async::spawn(env_.main->executor(), [self = shared_from_this()] { return self->more(); });
}

platform::async::Async<void> GridPageModel::more() {
  if (!env_.jellyfin || loading_) co_return;
  if (total_ && static_cast<std::int64_t>(items_.size()) >= *total_) co_return;
  loading_ = true;
  tell();
  const Sort sort = sort_;
  const Filter filter = filter_;
  const auto start = static_cast<std::int64_t>(items_.size());
  auto page = co_await env_.jellyfin->items(query(start));
  loading_ = false;
  if (sort != sort_ || filter != filter_ || start != static_cast<std::int64_t>(items_.size())) {
    // The order changed while this page travelled: its items belong to the old one.
    tell();
    startMore();
    co_return;
  }
  if (page) {
    for (auto& item : page->items) items_.push_back(std::move(item));
    total_ = page->totalRecordCount.value_or(static_cast<std::int64_t>(items_.size()));
    error_.reset();
  } else {
    error_ = page.error().userText();
  }
  tell();
}

platform::async::Async<void> GridPageModel::refresh() {
  if (!env_.jellyfin || loading_ || items_.empty()) co_return;
  const auto shown = static_cast<std::int64_t>(items_.size());
  std::vector<JellyfinItem> fresh;
  std::optional<std::int64_t> total;
  for (std::int64_t start = 0;; start += pageSize) {
    auto page = co_await env_.jellyfin->items(query(start));
    if (!page) co_return;  // silent: what is shown stays
    for (auto& item : page->items) fresh.push_back(std::move(item));
    total = page->totalRecordCount;
    if (start + pageSize >= shown) break;
  }
  total_ = total.value_or(static_cast<std::int64_t>(fresh.size()));
  items_ = std::move(fresh);
  ++listGeneration_;
  tell();
}

void GridPageModel::tell() {
  if (changed_) changed_();
}

}  // namespace tamsel::player::browse
