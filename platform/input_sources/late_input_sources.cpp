#include "platform/input_sources/late_input_sources.h"

namespace tamsel::platform::input_sources {

LateInputSources::LateInputSources(session::NotificationCenter& center, Clock& clock, Connect connect,
                                   std::unique_ptr<InputSources> reached)
    : InputSources(center), clock_(clock), connect_(std::move(connect)), sources_(std::move(reached)) {}

InputSources* LateInputSources::reached() const {
  bool started = false;
  {
    std::lock_guard guard(lock_);
    if (sources_ && sources_->alive()) return sources_.get();
    if (sources_) {
      // Its service ended: the next framework is asked for at once, then at the usual rate.
      sources_.reset();
      lastTry_.reset();
      lost_ = true;
    }
    const auto now = clock_.now();
    if (lastTry_ && now - *lastTry_ < retryInterval) return nullptr;
    lastTry_ = now;
    sources_ = connect_ ? connect_() : nullptr;
    if (!sources_) return nullptr;
    started = std::exchange(lost_, false);
  }
  if (started) const_cast<LateInputSources*>(this)->postServiceChange(InputSourceNotifications::serviceStarted);
  std::lock_guard guard(lock_);
  return sources_.get();
}

bool LateInputSources::alive() const { return reached() != nullptr; }

bool LateInputSources::asksBeforeEnabling() const {
  auto* sources = reached();
  return sources != nullptr && sources->asksBeforeEnabling();
}

bool LateInputSources::startsEngineOnSelect() const {
  auto* sources = reached();
  return sources != nullptr && sources->startsEngineOnSelect();
}

bool LateInputSources::connected() const {
  std::lock_guard guard(lock_);
  return sources_ != nullptr;
}

std::int32_t LateInputSources::registerInputSource(const InputSource& descriptor) {
  auto* sources = reached();
  return sources ? sources->registerInputSource(descriptor) : noInputMethodService;
}

std::int32_t LateInputSources::enable(const std::string& sourceID) {
  auto* sources = reached();
  return sources ? sources->enable(sourceID) : noInputMethodService;
}

std::int32_t LateInputSources::disable(const std::string& sourceID) {
  auto* sources = reached();
  return sources ? sources->disable(sourceID) : noInputMethodService;
}

std::int32_t LateInputSources::select(const std::string& sourceID) {
  auto* sources = reached();
  return sources ? sources->select(sourceID) : noInputMethodService;
}

std::expected<std::int32_t, std::string> LateInputSources::openApplication(const std::string& executable) {
  auto* sources = reached();
  if (!sources) return std::unexpected(std::string("no IBus daemon runs in this session"));
  return sources->openApplication(executable);
}

std::optional<std::chrono::system_clock::time_point> LateInputSources::loginStartedAt() const {
  auto* sources = reached();
  return sources ? sources->loginStartedAt() : std::nullopt;
}

std::vector<InputSource> LateInputSources::all() const {
  auto* sources = reached();
  return sources ? sources->list(std::nullopt, true) : std::vector<InputSource>{};
}

}  // namespace tamsel::platform::input_sources
