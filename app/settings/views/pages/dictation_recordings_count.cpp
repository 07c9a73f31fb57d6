#include "app/settings/views/pages/dictation_recordings_count.h"

namespace tamsel::app::settings_pages {

DictationRecordingsCount& DictationRecordingsCount::shared(const Services& services) {
  static DictationRecordingsCount* instance = new DictationRecordingsCount(services);  // lives as long as the process
  return *instance;
}

DictationRecordingsCount::DictationRecordingsCount(Services services)
    : services_(std::move(services)), self_(std::make_shared<DictationRecordingsCount*>(this)) {}

DictationRecordingsCount::~DictationRecordingsCount() { *self_ = nullptr; }

void DictationRecordingsCount::refresh() {
  if (counting_) {
    again_ = true;
    return;
  }
  counting_ = true;
  startCount();
}

void DictationRecordingsCount::startCount() {
  services_.background.post([count = services_.count, main = services_.main, weak = std::weak_ptr(self_)] {
    const int counted = count();
    main.post([weak, counted] {
      if (auto self = weak.lock(); self && *self) (*self)->finished(counted);
    });
  });
}

void DictationRecordingsCount::finished(int counted) {
  if (counted != count_) {
    count_ = counted;
    changes_.tell(Field::count);
  }
  counting_ = false;
  if (again_) {
    again_ = false;
    counting_ = true;
    startCount();
  }
}

void DictationRecordingsCount::deleteAll() {
  services_.background.post([erase = services_.deleteAll, main = services_.main, weak = std::weak_ptr(self_)] {
    erase();
    main.post([weak] {
      if (auto self = weak.lock(); self && *self) (*self)->refresh();
    });
  });
}

}  // namespace tamsel::app::settings_pages
