#pragma once
// SetupPresentation: onboarding's practice field as a text presentation. While the setup window's
// dictation-key step listens, a dictation into this application goes here instead of to the input
// method (which may not be enabled yet): every operation succeeds at once and the text is dropped,
// so capture, recognition and completion run as usual. One instance per session, with no state.
// It lives here, not with onboarding, because the coordinator that makes it is above onboarding.
#include <optional>
#include <string>

#include "app/bridge/text_presentation.h"

namespace tamsel::app::coordination {

class SetupPresentation final : public bridge::TextPresentation {
 public:
  // `ownBundleID`: this application's identifier, what a phase answers as the bound client.
  explicit SetupPresentation(std::optional<std::string> ownBundleID) : ownBundleID_(std::move(ownBundleID)) {}

  static bool is(const bridge::TextPresentation& presentation) {
    return dynamic_cast<const SetupPresentation*>(&presentation) != nullptr;
  }

  platform::async::Async<void> setMarkedText(capture::LiveText text, std::uint32_t animationBudgetMs) override;
  // Answers this application's identifier, "setup" without one.
  platform::async::Async<std::string> setPhase(common::ImePhase phase, platform::Uuid routeID) override;
  platform::async::Async<void> setSubmitPending(bool pending) override;
  platform::async::Async<void> setInsertionContext(std::string before, std::string after,
                                                   std::optional<std::int64_t> caretUTF16) override;
  platform::async::Async<void> setAudioLevel(float level) override;
  // The terminal operations all answer true.
  platform::async::Async<bool> beginCommitText(std::string text, platform::Uuid operationID, platform::Uuid routeID,
                                               bool submit, std::uint32_t returnDelayMs) override;
  platform::async::Async<bool> resolveSubmit(platform::Uuid operationID, platform::Uuid routeID, bool submit) override;
  platform::async::Async<void> upgradeSubmit(platform::Uuid operationID, platform::Uuid routeID) override;
  platform::async::Async<bool> clearMarkedText(platform::Uuid routeID) override;
  platform::async::Async<bool> stopDictating(platform::Uuid routeID) override;
  platform::async::Async<bool> abandonRoute(platform::Uuid routeID) override;

 private:
  const std::optional<std::string> ownBundleID_;
};

}  // namespace tamsel::app::coordination
