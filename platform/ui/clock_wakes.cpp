#include "platform/ui/clock_wakes.h"

#include <chrono>
#include <mutex>

#include <QMetaObject>
#include <QPointer>

namespace tamsel::platform::ui {

struct ClockWakes::Guard {
  std::mutex lock;
  QPointer<QObject> owner;  // cleared under the lock before the owner goes
};

ClockWakes::ClockWakes(QObject& owner, platform::Clock& clock) : clock_(clock), guard_(std::make_shared<Guard>()) {
  guard_->owner = &owner;
}

ClockWakes::~ClockWakes() {
  std::lock_guard hold(guard_->lock);
  guard_->owner = nullptr;
}

double ClockWakes::now() const { return std::chrono::duration<double>(clock_.now().time_since_epoch()).count(); }

void ClockWakes::after(double seconds, std::function<void()> work) {
  clock_.wakeAt(clock_.now() + platform::Clock::durationOf(seconds), [guard = guard_, work = std::move(work)] {
    std::lock_guard hold(guard->lock);
    if (!guard->owner) return;
    // Posted under the lock, so the owner cannot go between the check and the post.
    QMetaObject::invokeMethod(guard->owner.data(), [owner = guard->owner, work] { if (owner) work(); },
                              Qt::QueuedConnection);
  });
}

}  // namespace tamsel::platform::ui
