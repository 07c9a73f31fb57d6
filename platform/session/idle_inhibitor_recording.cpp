#include "platform/session/idle_inhibitor.h"

namespace tamsel::platform::session {

struct RecordingIdleInhibitor::Record {
  mutable std::mutex mutex;
  std::vector<std::string> reasons;
  int held = 0;
};

namespace {

class RecordedInhibition final : public IdleInhibition {
 public:
  explicit RecordedInhibition(std::shared_ptr<RecordingIdleInhibitor::Record> record) : record_(std::move(record)) {}
  ~RecordedInhibition() override {
    std::lock_guard lock(record_->mutex);
    --record_->held;
  }

 private:
  std::shared_ptr<RecordingIdleInhibitor::Record> record_;
};

}  // namespace

RecordingIdleInhibitor::RecordingIdleInhibitor() : record_(std::make_shared<Record>()) {}

std::unique_ptr<IdleInhibition> RecordingIdleInhibitor::inhibit(std::string_view reason) {
  {
    std::lock_guard lock(record_->mutex);
    record_->reasons.emplace_back(reason);
    ++record_->held;
  }
  return std::make_unique<RecordedInhibition>(record_);
}

std::vector<std::string> RecordingIdleInhibitor::reasons() const {
  std::lock_guard lock(record_->mutex);
  return record_->reasons;
}

int RecordingIdleInhibitor::held() const {
  std::lock_guard lock(record_->mutex);
  return record_->held;
}

}  // namespace tamsel::platform::session
