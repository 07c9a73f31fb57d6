#pragma once
// The application's one vocabulary synchronisation service, made on its first use (by the launch
// or by the engine's first finished dictation, whichever comes first) over the app-group container,
// the program's cloud store and the text log ("APP"). Empty for the rest of the process when there
// is no container; every user then does nothing.
#include <memory>
#include <mutex>

#include "app/vocabulary/sync/vocabulary_sync.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app {

class VocabularySyncSlot {
 public:
  // `standard` names the program's cloud folder setting.
  explicit VocabularySyncSlot(std::shared_ptr<platform::UserDefaults> standard) : standard_(std::move(standard)) {}

  // The service, made on the first call; none without a container. Any thread.
  std::shared_ptr<vocabulary::VocabularySync> get();
  // Before the process leaves: the store's replica written and sent (nothing when never made).
  void flush();

 private:
  std::shared_ptr<platform::UserDefaults> standard_;
  std::mutex mutex_;
  bool made_ = false;
  std::shared_ptr<platform::CloudKeyValueStore> store_;
  std::shared_ptr<vocabulary::VocabularySync> service_;
};

}  // namespace tamsel::app
