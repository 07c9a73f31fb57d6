#pragma once
// The application's one vocabulary synchronisation service, made on its first use (by the launch
// or by the engine's first finished dictation, whichever comes first) over the app-group container,
// the program's cloud store and the text log ("APP"). Empty for the rest of the process when there
// is no container; every user then does nothing.
#include <memory>
#include <mutex>

#include "app/vocabulary/sync/vocabulary_sync.h"
#include "platform/cloud_kv/cloud_kv.h"

namespace tamsel::app {

class VocabularySyncSlot {
 public:
  // `store` is the process's one cloud store, which the synced settings share: two stores over one
  // replica folder would each write it over the other's changes.
  explicit VocabularySyncSlot(std::shared_ptr<platform::CloudKeyValueStore> store) : store_(std::move(store)) {}

  // The service, made on the first call; none without a container. Any thread.
  std::shared_ptr<vocabulary::VocabularySync> get();

 private:
  std::shared_ptr<platform::CloudKeyValueStore> store_;
  std::mutex mutex_;
  bool made_ = false;
  std::shared_ptr<vocabulary::VocabularySync> service_;
};

}  // namespace tamsel::app
