#pragma once
// The text presentation of real targets: every operation runs the socket server's own on the main
// actor and hands its result back unchanged. clearMarkedText and stopDictating both stop dictating
// on the route.
//
// The server is held weakly and looked at only on the main actor, where it ends: a session's
// operation may first run after the server has gone (its start waits on the session's executor, or
// a stop gave up waiting for it), and is then answered as the server's end answers what waits on
// it (no client, rejected, false). Held strongly, the server would outlive its owner's end and
// never answer the operations that wait on it.
#include <memory>

#include "app/bridge/tamsel_ipc_server.h"
#include "app/bridge/text_presentation.h"

namespace tamsel::app::bridge {

class TamselInputClient final : public TextPresentation {
 public:
  // Forwards to `server` (the program's one, made by the application object).
  explicit TamselInputClient(const std::shared_ptr<TamselIPCServer>& server)
      : server_(server), main_(server->mainActor()) {}

  platform::async::Async<void> setMarkedText(capture::LiveText text, std::uint32_t animationBudgetMs) override;
  platform::async::Async<std::string> setPhase(common::ImePhase phase, platform::Uuid routeID) override;
  platform::async::Async<void> setSubmitPending(bool pending) override;
  platform::async::Async<void> setInsertionContext(std::string before, std::string after,
                                                   std::optional<std::int64_t> caretUTF16) override;
  platform::async::Async<void> setAudioLevel(float level) override;
  platform::async::Async<bool> beginCommitText(std::string text, platform::Uuid operationID, platform::Uuid routeID,
                                               bool submit, std::uint32_t returnDelayMs) override;
  platform::async::Async<bool> resolveSubmit(platform::Uuid operationID, platform::Uuid routeID, bool submit) override;
  platform::async::Async<void> upgradeSubmit(platform::Uuid operationID, platform::Uuid routeID) override;
  platform::async::Async<bool> clearMarkedText(platform::Uuid routeID) override;
  platform::async::Async<bool> stopDictating(platform::Uuid routeID) override;
  platform::async::Async<bool> abandonRoute(platform::Uuid routeID) override;
  platform::async::Async<bool> withdrawUnsentCommit(platform::Uuid operationID) override;

 private:
  const std::weak_ptr<TamselIPCServer> server_;
  platform::async::MainActor& main_;  // the server's, which outlives it
};

}  // namespace tamsel::app::bridge
