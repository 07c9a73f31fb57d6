#pragma once
// The engine's text-log lines as a test receives them: points QwenEngineSettings' log here while it lives.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/adapter/engine_settings.h"

namespace tamsel::engine::adapter::testing {

class EngineLogLines {
 public:
  EngineLogLines() {
    QwenEngineSettings::setLog([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~EngineLogLines() { QwenEngineSettings::setLog(nullptr); }
  EngineLogLines(const EngineLogLines&) = delete;
  EngineLogLines& operator=(const EngineLogLines&) = delete;

  // Forgets the lines so far.
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  // The lines so far that begin with `prefix`, in order.
  std::vector<std::string> logged(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_)
      if (line.starts_with(prefix)) found.push_back(line);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tamsel::engine::adapter::testing
