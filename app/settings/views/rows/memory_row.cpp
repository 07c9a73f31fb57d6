#include "app/settings/views/rows/memory_row.h"

#include <QProgressBar>
#include <QVBoxLayout>

#include "app/settings/views/pages/memory_bar.h"
#include "app/views/kit/setting_line.h"
#include "platform/async/sleep.h"

namespace tamsel::app::settings_rows {

MemoryRow::MemoryRow(Services services, QWidget* parent) : QWidget(parent), services_(std::move(services)) {
  setObjectName("storage.memory");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(new views::SettingLine({.icon = "memorychip", .title = "Memory in use"}));
  showMemory();
}

MemoryRow::~MemoryRow() { stop(); }

void MemoryRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (sampling_) return;
  auto loop = [this]() -> platform::async::Async<void> {
    while (!platform::async::isCancelled()) {
      auto sample = services_.sample;
      auto task = platform::async::detached([sample]() -> platform::async::Async<settings_pages::MemoryUsage> { co_return sample(); });
      auto taken = co_await task.value();
      if (platform::async::isCancelled()) co_return;
      memory_ = taken;
      showMemory();
      if (!co_await platform::async::sleep(interval, services_.clock)) co_return;
    }
  };
  sampling_ = platform::async::spawn(services_.main, std::move(loop));
}

void MemoryRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stop();
}

void MemoryRow::stop() {
  if (sampling_) sampling_->cancel();
  sampling_.reset();
}

void MemoryRow::showMemory() {
  delete content_;
  if (memory_) {
    content_ = new settings_pages::MemoryBar(*memory_);
  } else {
    auto* busy = new QProgressBar;
    busy->setObjectName("memoryBusy");
    busy->setRange(0, 0);  // indeterminate
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    content_ = busy;
  }
  // Under the title: the 26-point tile and the 11 points after it.
  content_->setContentsMargins(views::SettingIcon::side + views::SettingLine::spacing, 0, 0, 0);
  layout()->addWidget(content_);
}

}  // namespace tamsel::app::settings_rows
