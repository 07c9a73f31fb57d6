#include "app/settings/views/rows/settings_model_summary.h"

#include "engine/adapter/engine_state.h"
#include "platform/async/task.h"

namespace tamsel::app::settings_rows {

SettingsModelSummary& SettingsModelSummary::shared(const Services& services) {
  static SettingsModelSummary instance(services);
  return instance;
}

SettingsModelSummary::SettingsModelSummary(Services services) : services_(std::move(services)) {
  summary_.model = engine::adapter::QwenEngineState::loadedPackName().value_or(std::string(ModelSummary::unnamed));
}

void SettingsModelSummary::setSummary(ModelSummary value) {
  if (value == summary_) return;
  summary_ = std::move(value);
  changes_.tell(Field::summary);
}

void SettingsModelSummary::refresh() {
  auto body = [this]() -> platform::async::Async<void> {
    auto read = services_.read;
    auto reading = platform::async::detached([read]() -> platform::async::Async<ModelSummary> { co_return read(); });
    setSummary(co_await reading.value());
  };
  platform::async::spawn(services_.main, std::move(body));
}

}  // namespace tamsel::app::settings_rows
