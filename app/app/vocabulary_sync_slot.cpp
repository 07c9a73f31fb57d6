#include "app/app/vocabulary_sync_slot.h"

#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"
#include "platform/os/app_group.h"

namespace tamsel::app {

std::shared_ptr<vocabulary::VocabularySync> VocabularySyncSlot::get() {
  std::lock_guard lock(mutex_);
  if (made_) return service_;
  made_ = true;
  const std::string& group = common::TamselIdentity::appGroup();
  auto container = platform::appGroupContainer(group);
  platform::Clock& clock = platform::Clock::monotonic();
  service_ = vocabulary::VocabularySync::make({
      .appGroup = group,
      .container = container ? std::optional(*container) : std::nullopt,
      .store = store_,
      .clock = clock,
      .now = [] { return std::chrono::system_clock::now(); },
      .log = [](const std::string& line) { common::TamselLog::write("APP", line); },
      .keepWordsInLog = common::TamselIdentity::isCanary(),
  });
  return service_;
}

}  // namespace tamsel::app
