#include "common/socket_link.h"


#include "common/tamsel_identity.h"
#include "platform/async/main_queue.h"
#include "platform/os/user_folders.h"
#include "platform/base/check.h"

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
    TAMSEL_CHECK(platform::MainQueue::shared().isCurrent(), "tamselHopMain: not on the main queue");
    body();
  });
}

}  // namespace tamsel::common
