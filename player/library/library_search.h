#pragma once
// LibrarySearch: the title search of one server, made by its browser over the browser's session.
// It starts with no titles, never loaded and no load in flight; the search screen fills it.
// Its state sits under its own lock, so a search screen may read it from any thread.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/os/logger.h"
#include "player/client/jellyfin_client.h"
#include "player/client/jellyfin_item.h"

namespace tamsel::player {

class LibrarySearch {
 public:
  explicit LibrarySearch(JellyfinSession session) : session_(std::move(session)) {}

  const JellyfinSession& session() const { return session_; }
  std::vector<JellyfinItem> titles() const {
    const std::lock_guard guard(lock_);
    return titles_;
  }
  // When the titles were last loaded (wall time, seconds since 2001); none: never.
  std::optional<double> loadedAt() const {
    const std::lock_guard guard(lock_);
    return loadedAt_;
  }
  bool isLoading() const {
    const std::lock_guard guard(lock_);
    return loading_;
  }

 private:
  JellyfinSession session_;
  platform::Logger log_{"org.tamsel.player", "search"};
  mutable std::mutex lock_;
  std::vector<JellyfinItem> titles_;
  std::optional<double> loadedAt_;
  bool loading_ = false;
};

}  // namespace tamsel::player
