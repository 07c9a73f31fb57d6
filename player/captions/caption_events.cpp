#include "player/captions/caption_events.h"

#include <memory>
#include <mutex>

namespace tamsel::player::CaptionEvents {
namespace {

struct Hook {
  std::mutex lock;
  std::shared_ptr<const Sink> sink;
};
Hook& hook() {
  static Hook* made = new Hook();
  return *made;
}

}  // namespace

void setSink(Sink sink) {
  auto held = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  const std::scoped_lock hold(hook().lock);
  hook().sink = std::move(held);
}

bool hasSink() {
  const std::scoped_lock hold(hook().lock);
  return hook().sink != nullptr;
}

void send(const std::string& line) {
  std::shared_ptr<const Sink> sink;
  {
    const std::scoped_lock hold(hook().lock);
    sink = hook().sink;
  }
  if (sink) (*sink)(line);
}

}  // namespace tamsel::player::CaptionEvents
