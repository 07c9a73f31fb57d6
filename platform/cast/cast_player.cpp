#include "platform/cast/cast_player.h"

namespace tamsel::platform::cast {

CastPlayer::EndToken CastPlayer::observeItemEnd(std::function<void()> ended) {
  std::lock_guard lock(endHandlers_->mutex);
  const std::uint64_t id = endHandlers_->next++;
  endHandlers_->handlers.emplace(id, std::move(ended));
  // The token keeps the table alive, so it may outlive the player.
  return std::shared_ptr<void>(endHandlers_.get(), [table = endHandlers_, id](void*) {
    std::lock_guard lock(table->mutex);
    table->handlers.erase(id);
  });
}

void CastPlayer::itemEnded() {
  std::lock_guard lock(endHandlers_->mutex);
  // By key, so a handler that unregisters itself or another leaves the walk valid.
  for (auto at = endHandlers_->handlers.begin(); at != endHandlers_->handlers.end();) {
    const std::uint64_t id = at->first;
    const std::function<void()> handler = at->second;
    handler();
    at = endHandlers_->handlers.upper_bound(id);
  }
}

}  // namespace tamsel::platform::cast
