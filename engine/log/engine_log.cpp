#include "engine/log/engine_log.h"

#include <mutex>
#include <utility>

namespace tamsel::engine::EngineLog {
namespace {

struct Held {
  std::mutex lock;
  Sink sink;
};
// Never destroyed: a thread may still log while the program leaves.
Held& held() {
  static Held* made = new Held();
  return *made;
}

}  // namespace

void setSink(Sink sink) {
  Held& log = held();
  std::lock_guard hold(log.lock);
  log.sink = std::move(sink);
}

void write(std::string_view tag, std::string_view line) {
  Held& log = held();
  std::lock_guard hold(log.lock);
  if (!log.sink) return;
  std::string text;
  text.reserve(tag.size() + line.size());
  text.append(tag).append(line);
  log.sink(text);
}

}  // namespace tamsel::engine::EngineLog
