#pragma once
// Test support of the cloud store's tests: notices print readably, and an observer that keeps
// what it heard.
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/cloud_kv/cloud_kv.h"

namespace tamsel::platform {

inline void PrintTo(const CloudStoreChange& change, std::ostream* out) { *out << describe(change); }

struct HeardNotices {
  std::mutex mutex;
  std::vector<CloudStoreChange> notices;

  CloudKeyValueStore::Observation listen(CloudKeyValueStore& store) {
    return store.addObserver([this](const CloudStoreChange& change) {
      std::lock_guard lock(mutex);
      notices.push_back(change);
    });
  }
  std::vector<CloudStoreChange> take() {
    std::lock_guard lock(mutex);
    return std::exchange(notices, {});
  }
};

}  // namespace tamsel::platform
