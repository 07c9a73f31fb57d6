#pragma once
// What both backends share around the replica: the observers (told from the store's own queue,
// outside its lock), the log, and the check of a caller's write.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/os/logger.h"

namespace tamsel::platform {

struct CloudKeyValueStore::Observation::Entry {
  explicit Entry(std::function<void(const CloudStoreChange&)> changed) : changed(std::move(changed)) {}
  std::function<void(const CloudStoreChange&)> changed;
  std::atomic<bool> active = true;
};

class CloudObservers {
 public:
  CloudKeyValueStore::Observation add(std::function<void(const CloudStoreChange&)> changed);
  // Calls every observer whose token lives, in the order they were added.
  void tell(const CloudStoreChange& change);

 private:
  std::mutex mutex_;  // guards the list only; observers run without it
  std::vector<std::shared_ptr<CloudKeyValueStore::Observation::Entry>> entries_;
};

// The store's log channel ("org.tamsel.platform", "cloud-kv").
const Logger& cloudLog();
// Whether a caller may write `value` under `key`; a refusal (a key outside the limit, a value the
// coder cannot hold) is logged and nothing is stored.
bool acceptWrite(std::string_view key, const std::optional<DefaultsValue>& value);

}  // namespace tamsel::platform
