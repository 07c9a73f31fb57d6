#include "app/coordination/setup_presentation.h"

namespace tamsel::app::coordination {

using platform::async::Async;
using platform::Uuid;

Async<void> SetupPresentation::setMarkedText(capture::LiveText, std::uint32_t) { co_return; }
Async<std::string> SetupPresentation::setPhase(common::ImePhase, Uuid) {
  co_return ownBundleID_ && !ownBundleID_->empty() ? *ownBundleID_ : std::string("setup");
}
Async<void> SetupPresentation::setSubmitPending(bool) { co_return; }
Async<void> SetupPresentation::setInsertionContext(std::string, std::string, std::optional<std::int64_t>) { co_return; }
Async<void> SetupPresentation::setAudioLevel(float) { co_return; }
Async<bool> SetupPresentation::beginCommitText(std::string, Uuid, Uuid, bool, std::uint32_t) { co_return true; }
Async<bool> SetupPresentation::resolveSubmit(Uuid, Uuid, bool) { co_return true; }
Async<void> SetupPresentation::upgradeSubmit(Uuid, Uuid) { co_return; }
Async<bool> SetupPresentation::clearMarkedText(Uuid) { co_return true; }
Async<bool> SetupPresentation::stopDictating(Uuid) { co_return true; }
Async<bool> SetupPresentation::abandonRoute(Uuid) { co_return true; }

}  // namespace tamsel::app::coordination
