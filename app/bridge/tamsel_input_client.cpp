#include "app/bridge/tamsel_input_client.h"

namespace tamsel::app::bridge {

using platform::Uuid;
using platform::async::Async;

Async<void> TamselInputClient::setMarkedText(capture::LiveText text, std::uint32_t animationBudgetMs) {
  co_await server_.mainActor().enter();
  server_.setMarkedText(std::move(text.text), text.frozenUTF16, animationBudgetMs);
}

Async<std::string> TamselInputClient::setPhase(common::ImePhase phase, Uuid routeID) {
  auto request = server_.setPhase(phase, routeID);
  co_return co_await request;
}

Async<void> TamselInputClient::setSubmitPending(bool pending) {
  co_await server_.mainActor().enter();
  server_.setSubmitPending(pending);
}

Async<void> TamselInputClient::setInsertionContext(std::string before, std::string after,
                                                   std::optional<std::int64_t> caretUTF16) {
  co_await server_.mainActor().enter();
  server_.setInsertionContext(std::move(before), std::move(after), caretUTF16);
}

Async<void> TamselInputClient::setAudioLevel(float level) {
  co_await server_.mainActor().enter();
  server_.setAudioLevel(level);
}

Async<bool> TamselInputClient::beginCommitText(std::string text, Uuid operationID, Uuid routeID, bool submit,
                                               std::uint32_t returnDelayMs) {
  auto commit = server_.beginCommitText(std::move(text), operationID, routeID, submit, returnDelayMs);
  co_return co_await commit;
}

Async<bool> TamselInputClient::resolveSubmit(Uuid operationID, Uuid routeID, bool submit) {
  auto resolution = server_.resolveSubmit(operationID, routeID, submit);
  co_return co_await resolution;
}

Async<void> TamselInputClient::upgradeSubmit(Uuid operationID, Uuid routeID) {
  auto upgrade = server_.upgradeSubmit(operationID, routeID);
  co_await upgrade;
}

Async<bool> TamselInputClient::clearMarkedText(Uuid routeID) { return stopDictating(routeID); }

Async<bool> TamselInputClient::stopDictating(Uuid routeID) {
  auto stop = server_.stopDictating(routeID);
  co_return co_await stop;
}

Async<bool> TamselInputClient::abandonRoute(Uuid routeID) {
  auto abandon = server_.abandonRoute(routeID);
  co_return co_await abandon;
}

}  // namespace tamsel::app::bridge
