#pragma once
// ClockWakes: waits on the injected clock for a widget. The clock wakes on any thread; the work is
// handed to the owner's (main) thread and runs only while the owner lives, so a wake that comes
// after the widget has gone does nothing.
#include <functional>
#include <memory>

#include <QObject>

#include "platform/os/clock.h"

namespace tamsel::platform::ui {

class ClockWakes {
 public:
  ClockWakes(QObject& owner, platform::Clock& clock);
  ~ClockWakes();
  ClockWakes(const ClockWakes&) = delete;
  ClockWakes& operator=(const ClockWakes&) = delete;

  platform::Clock& clock() const { return clock_; }
  double now() const;  // seconds on the clock's own time line
  void after(double seconds, std::function<void()> work);

 private:
  struct Guard;
  platform::Clock& clock_;
  std::shared_ptr<Guard> guard_;
};

}  // namespace tamsel::platform::ui
