#include "player/browse/detail_page_model.h"

#include "platform/async/task.h"
#include "player/browse/detail_facts.h"

namespace tamsel::player::browse {

std::shared_ptr<DetailPageModel> DetailPageModel::make(const BrowseEnvironment& env, JellyfinItem item,
                                                       std::function<void()> changed) {
  return std::shared_ptr<DetailPageModel>(new DetailPageModel(env, std::move(item), std::move(changed)));
}

DetailPageModel::DetailPageModel(const BrowseEnvironment& env, JellyfinItem item, std::function<void()> changed)
    : env_(env), item_(std::move(item)), changed_(std::move(changed)) {}

std::optional<double> DetailPageModel::resumeOffer() const {
  const double position = resumeSeconds(shownItem());
  return position > resumeAbove ? std::optional(position) : std::nullopt;
}

void DetailPageModel::shown() {
  if (!env_.jellyfin || full_) return;
  platform::async::spawn(env_.main->executor(), [self = shared_from_this()] { return self->load(true); });
}

void DetailPageModel::revisionChanged() {
  if (!env_.jellyfin) return;
  platform::async::spawn(env_.main->executor(), [self = shared_from_this()] { return self->load(false); });
}

platform::async::Async<void> DetailPageModel::load(bool first) {
  auto record = co_await env_.jellyfin->item(item_.id);
  if (record) {
    adopt(std::move(*record));
  } else if (first) {
    adopt(std::nullopt);  // a failed refresh changes nothing
  }
}

void DetailPageModel::adopt(std::optional<JellyfinItem> record) {
  full_ = std::move(record);
  const auto* user = full_ && full_->userData ? &*full_->userData : nullptr;
  played_ = user ? user->played : std::nullopt;
  favorite_ = user ? user->isFavorite : std::nullopt;
  tell();
}

void DetailPageModel::togglePlayed() {
  if (!env_.jellyfin) return;
  const bool value = played_ != true;
  platform::async::spawn(env_.main->executor(), [self = shared_from_this(), value]() -> platform::async::Async<void> {
    auto taken = co_await self->env_.jellyfin->setPlayed(self->item_.id, value);
    if (taken) {
      self->played_ = value;
      self->tell();
    }
  });
}

void DetailPageModel::toggleFavorite() {
  if (!env_.jellyfin) return;
  const bool value = favorite_ != true;
  platform::async::spawn(env_.main->executor(), [self = shared_from_this(), value]() -> platform::async::Async<void> {
    auto taken = co_await self->env_.jellyfin->setFavorite(self->item_.id, value);
    if (taken) {
      self->favorite_ = value;
      self->tell();
    }
  });
}

void DetailPageModel::play(std::optional<double> from) {
  if (!env_.jellyfin || !env_.library.play) return;
  env_.library.play(shownItem(), from);
}

void DetailPageModel::tell() {
  if (changed_) changed_();
}

}  // namespace tamsel::player::browse
