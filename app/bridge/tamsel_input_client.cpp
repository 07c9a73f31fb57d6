#include "app/bridge/tamsel_input_client.h"

namespace tamsel::app::bridge {

using platform::Uuid;
using platform::async::Async;

// Each operation enters the main actor before it looks for the server, so the server cannot go
// between the look and the call. The operations that wait let go of the server before they wait:
// on the main actor the server's own operation runs up to its registration without yielding, and
// the server's end answers it from there on.

Async<void> TamselInputClient::setMarkedText(capture::LiveText text, std::uint32_t animationBudgetMs) {
  co_await main_.enter();
  if (auto server = server_.lock()) server->setMarkedText(std::move(text.text), text.frozenUTF16, animationBudgetMs);
}

Async<std::string> TamselInputClient::setPhase(common::ImePhase phase, Uuid routeID) {
  co_await main_.enter();
  auto server = server_.lock();
  if (!server) co_return std::string();
  auto request = server->setPhase(phase, routeID);
  server.reset();
  co_return co_await request;
}

Async<void> TamselInputClient::setSubmitPending(bool pending) {
  co_await main_.enter();
  if (auto server = server_.lock()) server->setSubmitPending(pending);
}

Async<void> TamselInputClient::setInsertionContext(std::string before, std::string after,
                                                   std::optional<std::int64_t> caretUTF16) {
  co_await main_.enter();
  if (auto server = server_.lock()) server->setInsertionContext(std::move(before), std::move(after), caretUTF16);
}

Async<void> TamselInputClient::setAudioLevel(float level) {
  co_await main_.enter();
  if (auto server = server_.lock()) server->setAudioLevel(level);
}

Async<bool> TamselInputClient::beginCommitText(std::string text, Uuid operationID, Uuid routeID, bool submit,
                                               std::uint32_t returnDelayMs) {
  co_await main_.enter();
  auto server = server_.lock();
  if (!server) co_return false;
  auto commit = server->beginCommitText(std::move(text), operationID, routeID, submit, returnDelayMs);
  server.reset();
  co_return co_await commit;
}

Async<bool> TamselInputClient::resolveSubmit(Uuid operationID, Uuid routeID, bool submit) {
  co_await main_.enter();
  auto server = server_.lock();
  if (!server) co_return false;
  auto resolution = server->resolveSubmit(operationID, routeID, submit);
  server.reset();
  co_return co_await resolution;
}

Async<void> TamselInputClient::upgradeSubmit(Uuid operationID, Uuid routeID) {
  co_await main_.enter();
  auto server = server_.lock();
  if (!server) co_return;
  auto upgrade = server->upgradeSubmit(operationID, routeID);
  co_await upgrade;
}

Async<bool> TamselInputClient::clearMarkedText(Uuid routeID) { return stopDictating(routeID); }

Async<bool> TamselInputClient::stopDictating(Uuid routeID) {
  co_await main_.enter();
  auto server = server_.lock();
  if (!server) co_return false;
  auto stop = server->stopDictating(routeID);
  server.reset();
  co_return co_await stop;
}

Async<bool> TamselInputClient::abandonRoute(Uuid routeID) {
  co_await main_.enter();
  auto server = server_.lock();
  if (!server) co_return false;
  auto abandon = server->abandonRoute(routeID);
  server.reset();
  co_return co_await abandon;
}

Async<bool> TamselInputClient::withdrawUnsentCommit(Uuid operationID) {
  co_await main_.enter();
  auto server = server_.lock();
  if (!server) co_return false;
  auto withdrawn = server->withdrawUnsentCommit(operationID);
  server.reset();
  co_return co_await withdrawn;
}

}  // namespace tamsel::app::bridge
