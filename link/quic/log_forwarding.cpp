#include "link/quic/log_forwarding.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tamsel::link::quic {

namespace {

struct LogSink {
  std::int32_t maxLevel = 0;  // 0: no callback yet
  LogCallback callback = nullptr;
  void* context = nullptr;
};

std::mutex sinkLock;
LogSink sink;
// The configured level outside the lock, so that an event above it is skipped before any text is made.
std::atomic<std::int32_t> levelHint{0};

std::int32_t clampLevel(std::int32_t level) { return std::clamp<std::int32_t>(level, 1, 5); }

std::int32_t floorFor(std::int32_t configured, std::string_view target) {
  if (target.starts_with(logTarget)) return configured;
  if (configured == static_cast<std::int32_t>(LogLevel::trace)) return configured;
  return std::min(configured, static_cast<std::int32_t>(LogLevel::info));
}

LogSink admittingSink(LogLevel level, std::string_view target) {
  const auto number = static_cast<std::int32_t>(level);
  if (number > levelHint.load(std::memory_order_relaxed)) return {};
  LogSink copy;
  {
    std::lock_guard lock(sinkLock);
    copy = sink;
  }
  if (copy.maxLevel == 0 || number > floorFor(copy.maxLevel, target)) return {};
  return copy;
}

}  // namespace

void setLogCallback(LogCallback callback, void* context, std::int32_t maxLevel) {
  if (callback == nullptr) return;
  const std::int32_t level = clampLevel(maxLevel);
  std::lock_guard lock(sinkLock);
  sink = {level, callback, context};
  levelHint.store(level, std::memory_order_relaxed);
}

bool logAdmits(LogLevel level, std::string_view target) { return admittingSink(level, target).callback != nullptr; }

std::string logLine(std::string_view message, std::initializer_list<LogField> fields) {
  std::string line(message);
  for (const LogField& field : fields) {
    if (!line.empty()) line += ' ';
    line += field.name;
    line += '=';
    line += field.value;
  }
  return line;
}

void emitLog(LogLevel level, std::string_view target, std::string_view message, std::initializer_list<LogField> fields) {
  const LogSink to = admittingSink(level, target);
  if (to.callback == nullptr) return;
  const std::string targetText = target.find('\0') == std::string_view::npos ? std::string(target) : std::string();
  std::string line = logLine(message, fields);
  std::erase(line, '\0');
  to.callback(to.context, static_cast<std::int32_t>(level), targetText.c_str(), line.c_str());
}

}  // namespace tamsel::link::quic
