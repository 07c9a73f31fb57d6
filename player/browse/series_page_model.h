#pragma once
// SeriesPageModel: the state of a series page: the series' full record, its seasons, the selected
// season and that season's episodes. Opened on a "Season" item, the page lists that season's series
// (its seriesId, else its own id) and selects that season first. The first load fetches the series
// and its seasons once and chooses a season; the episodes load for each selection (a later selection
// replaces a load in flight); a cache revision fetches all three again without moving the
// selection, keeping what a failed fetch would have replaced. No failure is shown.
//
// Main thread only; loads keep the model alive until they end.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/async.h"
#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

class SeriesPageModel : public std::enable_shared_from_this<SeriesPageModel> {
 public:
  // The season selected first: the given one; else the first not played; else the first; else none.
  static std::optional<std::string> chooseSeason(const std::optional<std::string>& given,
                                                 const std::vector<JellyfinItem>& seasons);
  // The series every request names.
  static std::string seriesId(const JellyfinItem& series);

  static std::shared_ptr<SeriesPageModel> make(const BrowseEnvironment& env, JellyfinItem series,
                                               std::optional<std::string> season, std::function<void()> changed);

  const JellyfinItem& series() const { return series_; }
  const JellyfinItem& headerItem() const { return full_ ? *full_ : series_; }
  const std::vector<JellyfinItem>& seasons() const { return seasons_; }
  const std::optional<std::string>& selected() const { return selected_; }
  const std::vector<JellyfinItem>& episodes() const { return episodes_; }
  // The page's title: the series name, else the name, else empty.
  std::string title() const { return series_.seriesName.value_or(series_.name.value_or("")); }

  void appeared();
  void select(std::string season);
  void revisionChanged();
  void detach() { changed_ = nullptr; }

 private:
  SeriesPageModel(const BrowseEnvironment& env, JellyfinItem series, std::optional<std::string> season,
                  std::function<void()> changed);
  platform::async::Async<void> firstLoad();
  platform::async::Async<void> loadEpisodes(std::uint64_t number);
  platform::async::Async<void> refresh();
  void startEpisodes();
  void tell();

  const BrowseEnvironment& env_;
  const JellyfinItem series_;
  const std::optional<std::string> season_;
  std::function<void()> changed_;
  std::optional<JellyfinItem> full_;
  std::vector<JellyfinItem> seasons_;
  std::optional<std::string> selected_;
  std::vector<JellyfinItem> episodes_;
  std::uint64_t episodeLoads_ = 0;  // the newest episode load's number: older ones store nothing
};

}  // namespace tamsel::player::browse
