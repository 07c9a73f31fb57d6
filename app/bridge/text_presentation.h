#pragma once
// How a dictation session shows and finishes its text, without talking to the input method
// itself: the input-method client forwards each operation to the socket server, onboarding's
// practice field answers them alone. Every operation is asynchronous and may be called from any
// executor.
#include <cstdint>
#include <optional>
#include <string>

#include "app/capture/capture_records.h"
#include "common/ime_phase.h"
#include "platform/async/async.h"
#include "platform/os/uuid.h"

namespace tamsel::app::bridge {

class TextPresentation {
 public:
  virtual ~TextPresentation() = default;

  // The provisional text and how long its reveal animation may take.
  virtual platform::async::Async<void> setMarkedText(capture::LiveText text, std::uint32_t animationBudgetMs) = 0;
  // The route's phase; answers the client the input method bound the route to, empty for none.
  virtual platform::async::Async<std::string> setPhase(common::ImePhase phase, platform::Uuid routeID) = 0;
  // Whether a Return follows the commit.
  virtual platform::async::Async<void> setSubmitPending(bool pending) = 0;
  // The field's text around the caret (UTF-16 caret offset).
  virtual platform::async::Async<void> setInsertionContext(std::string before, std::string after,
                                                           std::optional<std::int64_t> caretUTF16) = 0;
  // The current input level.
  virtual platform::async::Async<void> setAudioLevel(float level) = 0;

  // The terminal operations: each answers whether the input method carried it out.
  virtual platform::async::Async<bool> beginCommitText(std::string text, platform::Uuid operationID,
                                                       platform::Uuid routeID, bool submit,
                                                       std::uint32_t returnDelayMs) = 0;
  virtual platform::async::Async<bool> resolveSubmit(platform::Uuid operationID, platform::Uuid routeID,
                                                     bool submit) = 0;
  virtual platform::async::Async<void> upgradeSubmit(platform::Uuid operationID, platform::Uuid routeID) = 0;
  virtual platform::async::Async<bool> clearMarkedText(platform::Uuid routeID) = 0;
  virtual platform::async::Async<bool> stopDictating(platform::Uuid routeID) = 0;
  virtual platform::async::Async<bool> abandonRoute(platform::Uuid routeID) = 0;
  // Takes back a commit that never left this program (the input method went away before it could
  // be sent): its beginCommitText answers false and no reconnect sends it later. Answers whether
  // it was taken back; a commit that was sent once may be in the field and stays.
  virtual platform::async::Async<bool> withdrawUnsentCommit(platform::Uuid operationID) {
    (void)operationID;
    co_return false;
  }
};

}  // namespace tamsel::app::bridge
