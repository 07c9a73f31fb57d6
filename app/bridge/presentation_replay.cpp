// The desired presentation: each set operation keeps the newest value and sends it at once unless a
// replay is running; after a reconnect the replay restores the route in a fixed order (insertion
// context, phase, marked text, submit flag, level).
#include "app/bridge/tamsel_ipc_server.h"

#include "app/bridge/peer_text.h"

namespace tamsel::app::bridge {

using protocol::TamselToInput;

namespace {

std::optional<TamselToInput> markedTextMessage(const std::optional<TamselIPCServer::MarkedText>& marked) {
  if (!marked) return std::nullopt;
  return TamselToInput{TamselToInput::SetMarkedText{marked->text, marked->frozenUTF16, marked->animationBudgetMs,
                                                    std::nullopt}};
}

TamselToInput insertionContextMessage(const TamselIPCServer::InsertionContext& context) {
  return {TamselToInput::SetInsertionContext{context.before, context.after, context.caretUTF16}};
}

}  // namespace

// A set operation's send: none while a replay runs (it sends the newest values), none without a
// channel (the next replay does); a failed send is ignored, the value stays desired.
bool TamselIPCServer::sendNow(const TamselToInput& message) {
  if (replayTask_) {
    replayRequested_ = true;
    return false;
  }
  return channel_ && channel_->send(message);
}

void TamselIPCServer::setMarkedText(std::string text, std::int64_t frozenUTF16, std::uint32_t animationBudgetMs) {
  desired_.markedText = MarkedText{std::move(text), frozenUTF16, animationBudgetMs};
  sendNow(*markedTextMessage(desired_.markedText));
}

void TamselIPCServer::setSubmitPending(bool pending) {
  desired_.submitPending = pending;
  sendNow({TamselToInput::SetSubmitPending{pending}});
}

void TamselIPCServer::setInsertionContext(std::string before, std::string after,
                                          std::optional<std::int64_t> caretUTF16) {
  desired_.insertionContext = InsertionContext{std::move(before), std::move(after), caretUTF16};
  sendNow(insertionContextMessage(*desired_.insertionContext));
}

void TamselIPCServer::setAudioLevel(float level) {
  desired_.audioLevel = level;
  sendNow({TamselToInput::SetAudioLevel{level}});
}

void TamselIPCServer::requestReplay(std::uint64_t generation) {
  if (!channel_) return;
  if (!desired_.phase || !desired_.routeID) return;  // no route to restore; nothing replays on its own
  if (generation != channelGeneration_) return;
  replayRequested_ = true;
  if (replayTask_) return;  // the running task takes the request when it ends
  replayGeneration_ = generation;
  replayTask_ = platform::async::spawn(mainActor().executor(), runReplayLoop(weak_from_this(), generation));
}

platform::async::Async<void> TamselIPCServer::runReplayLoop(std::weak_ptr<TamselIPCServer> weak,
                                                            std::uint64_t generation) {
  for (bool firstPass = true;; firstPass = false) {
    auto server = weak.lock();
    if (!server) co_return;
    if (firstPass && !server->replayRequested_) break;
    if (server->channelGeneration_ != generation || !server->channel_) break;
    const Channel channel = server->channel_;
    server->replayRequested_ = false;
    const DesiredPresentation restored = server->desired_;
    if (!restored.phase || !restored.routeID) break;
    if (restored.insertionContext && !channel->send(insertionContextMessage(*restored.insertionContext))) break;

    std::string bound;
    if (server->channel_ == channel && server->channelGeneration_ == generation) {
      auto request = server->requestPhase(*restored.phase, *restored.routeID, false, generation, channel);
      server.reset();  // held weakly across the wait
      bound = co_await request;
      server = weak.lock();
      if (!server) co_return;
    }
    if (server->channelGeneration_ != generation || server->channel_ != channel) break;

    const DesiredPresentation& now = server->desired_;
    if (now.phase != restored.phase) {
      server->replayRequested_ = true;  // the phase changed or went during the wait: restore again
      continue;
    }
    if (auto marked = markedTextMessage(now.markedText)) channel->send(*marked);
    if (now.submitPending) channel->send({TamselToInput::SetSubmitPending{*now.submitPending}});
    if (now.audioLevel) channel->send({TamselToInput::SetAudioLevel{*now.audioLevel}});
    server->log("INPUT LINK: replayed desired route generation=" + std::to_string(generation) +
                " bound=" + (bound.empty() ? std::string("<none>") : logSafePeerText(bound)));
    if (!server->replayRequested_) break;
  }
  auto server = weak.lock();
  if (!server || server->replayGeneration_ != generation) co_return;
  server->replayTask_.reset();
  server->replayGeneration_.reset();
  if (server->replayRequested_) server->requestReplay(server->channelGeneration_);
}

}  // namespace tamsel::app::bridge
