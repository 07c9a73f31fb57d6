#include "app/app/vocabulary_sync_slot.h"

#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"
#include "platform/cloud_kv/cloud_kv_factory.h"
#include "platform/os/app_group.h"

namespace tamsel::app {

std::shared_ptr<vocabulary::VocabularySync> VocabularySyncSlot::get() {
  std::call_once(made_, [this] {
    const std::string& group = common::TamselIdentity::appGroup();
    auto container = platform::appGroupContainer(group);
    platform::Clock& clock = platform::Clock::monotonic();
    service_ = vocabulary::VocabularySync::make({
        .appGroup = group,
        .container = container ? std::optional(*container) : std::nullopt,
        .store = platform::makeCloudKeyValueStore(common::TamselIdentity::supportFolderName(), standard_, clock),
        .clock = clock,
        .now = [] { return std::chrono::system_clock::now(); },
        .log = [](const std::string& line) { common::TamselLog::write("APP", line); },
        .keepWordsInLog = common::TamselIdentity::isCanary(),
    });
  });
  return service_;
}

}  // namespace tamsel::app
