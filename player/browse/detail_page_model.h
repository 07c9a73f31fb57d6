#pragma once
// DetailPageModel: the state of one playable item's page: its full record (fetched on first showing
// and again on every cache revision), and the played and favourite marks as the server last
// reported or confirmed them. The marks change only after the server took a toggle (which
// invalidates the response cache, so the refresh follows the server); the buttons show the
// unmarked state until the first load ends. Playback goes through the library's play with no start
// for "Resume" and 0 for "Play" and "From the Beginning".
//
// Main thread only; the toggle, play and refresh tasks keep the model alive until they end.
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/async.h"
#include "player/browse/browse_environment.h"

namespace tamsel::player::browse {

class DetailPageModel : public std::enable_shared_from_this<DetailPageModel> {
 public:
  // Above this many seconds the page offers "Resume from …" and "From the Beginning".
  static constexpr double resumeAbove = 30;

  static std::shared_ptr<DetailPageModel> make(const BrowseEnvironment& env, JellyfinItem item,
                                               std::function<void()> changed);

  const JellyfinItem& item() const { return item_; }
  // The full record when loaded, else the router's item.
  const JellyfinItem& shownItem() const { return full_ ? *full_ : item_; }
  bool loaded() const { return full_.has_value(); }
  std::optional<bool> played() const { return played_; }
  std::optional<bool> favorite() const { return favorite_; }
  // The resume offer: the shown item's position when it is above 30 s.
  std::optional<double> resumeOffer() const;

  void shown();
  void revisionChanged();
  void togglePlayed();
  void toggleFavorite();
  // `from` absent resumes where the server says; nothing without a session.
  void play(std::optional<double> from);
  void detach() { changed_ = nullptr; }

 private:
  DetailPageModel(const BrowseEnvironment& env, JellyfinItem item, std::function<void()> changed);
  platform::async::Async<void> load(bool first);
  void adopt(std::optional<JellyfinItem> record);
  void tell();

  const BrowseEnvironment& env_;
  const JellyfinItem item_;
  std::function<void()> changed_;
  std::optional<JellyfinItem> full_;
  std::optional<bool> played_, favorite_;
};

}  // namespace tamsel::player::browse
