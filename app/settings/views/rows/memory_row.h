#pragma once
// MemoryRow: the storage section's "Memory in use": the title line over the memory bar, re-sampled every
// 2 seconds while the row is on screen (a busy indicator until the first sample lands). Each sample is
// taken off the main thread; the loop stops when the row is hidden and starts again, sampling at once,
// when it is shown. Main thread.
#include <functional>
#include <optional>

#include <QWidget>

#include "app/settings/views/pages/memory_usage.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"

namespace tamsel::app::settings_rows {

class MemoryRow : public QWidget {
 public:
  static constexpr auto interval = std::chrono::seconds(2);
  struct Services {
    platform::async::Executor main;
    platform::Clock& clock;                          // the continuous clock in the application
    std::function<settings_pages::MemoryUsage()> sample;      // MemoryUsage::sample
  };
  explicit MemoryRow(Services services, QWidget* parent = nullptr);
  ~MemoryRow() override;

  const std::optional<settings_pages::MemoryUsage>& memory() const { return memory_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void showMemory();
  void stop();

  Services services_;
  std::optional<settings_pages::MemoryUsage> memory_;
  QWidget* content_ = nullptr;
  std::optional<platform::async::Task<void>> sampling_;
};

}  // namespace tamsel::app::settings_rows
