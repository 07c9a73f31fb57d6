#include "common/socket_link.h"

#include <cassert>

#include "common/tamsel_identity.h"
#include "platform/async/main_queue.h"
#include "platform/user_folders.h"

namespace tamsel::common {

std::optional<std::string> tamselSocketPath() {
  auto base = platform::userRuntimeFolder();
  if (!base) base = platform::userStateFolder();
  if (!base) return std::nullopt;
  const std::string& group = tamselAppGroupID();
  if (group.empty() || group == "." || group == ".." || group.find('/') != std::string::npos) return std::nullopt;
  auto folder = platform::ensurePrivateFolder(*base / group);
  if (!folder) return std::nullopt;
  return (*folder / "tamsel.sock").string();
}

void tamselHopMain(std::function<void()> body) {
  platform::MainQueue::shared().async([body = std::move(body)] {
    assert(platform::MainQueue::shared().isCurrent());
    body();
  });
}

}  // namespace tamsel::common
