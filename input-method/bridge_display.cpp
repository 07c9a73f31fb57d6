// Live text and its reveal: transcript updates, the 33 ms animation loop, anchoring at the caret,
// rendering frames as marked and real text, the replay of the display, the start-edge decision.
#include <charconv>

#include "common/redact.h"
#include "ime-model/text/dictation_edge_log.h"
#include "ime-model/text/dictation_spacing_policy.h"
#include "input-method/bridge.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using platform::input_method_kit::NSNotFound;
using platform::input_method_kit::TextRange;

double Bridge::revealBufferSec() const {
  const auto* suite = surroundings_.settings.get();
  if (!suite) return 0.32;
  if (suite->objectForKey("tamsel.asr.matchRevealToPulse") && !suite->boolForKey("tamsel.asr.matchRevealToPulse")) {
    auto seconds = suite->doubleForKey("tamsel.asr.revealBufferSec");
    return seconds > 0 ? seconds : 0.5;
  }
  auto text = suite->stringForKey("tamsel.asr.pulseFrames");
  if (text && !text->empty()) {
    std::string_view digits = *text;
    if (digits.front() == '+') digits.remove_prefix(1);
    std::int64_t frames = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), frames);
    if (error == std::errc() && end == digits.data() + digits.size() && frames >= 1) {
      return frames < 100 ? static_cast<double>(frames) / 100 : 0.32;
    }
  }
  return 0.32;
}

ime_model::TranscriptTuning Bridge::liveTuning() const {
  ime_model::TranscriptTuning tuning;
  tuning.revealBufferSec = revealBufferSec();
  return tuning;
}

void Bridge::updateTranscript(const std::string& text, std::int64_t frozenLen, std::uint32_t budgetMs) {
  const auto client = currentClientID();
  if (routeRetired_) {
    surroundings_.log("⏭️ updateTranscript ignored — route retired (external commit)");
    return;
  }
  if (isIdle() && routeWait_.waitingRouteID()) {
    routeWait_.handle({ime_model::IMERouteWaitEvent::transcript{text, frozenLen}});
    return;
  }
  auto* route = live();
  if (!route) {
    surroundings_.log("🚫 BLOCKED updateTranscript len=" + std::to_string(utf16Length(text)) + " client=" + client +
                      " without established route");
    return;
  }
  if (!route->join) placeJoin(*route);
  decideStart(*route, text, frozenLen > 0);
  auto displayed = route->join ? route->join->shapedStart(text) : text;
  route->animator->updateTranscript(displayed, frozenLen, budgetMs);
  route->frozenLen = std::max(route->frozenLen, frozenLen);
  ++route->revision;
  lifecycle_.handle({ime_model::IMERouteEvent::desiredUpdate{desiredOf(*route)}});
  if (client == route->stickyClientID) ensureAnimationRunning();
}

void Bridge::ensureAnimationRunning() {
  if (!live()) {
    stopTextAnimation();
    return;
  }
  if (!isStickyRouteAvailable() || textAnimationTask_) return;
  auto generation = animationGeneration_;
  startTask(textAnimationTask_, platform::Clock::Duration::zero(), [this, generation] { runTextAnimation(generation); });
}

void Bridge::stopTextAnimation() {
  ++animationGeneration_;
  cancel(textAnimationTask_);
}

void Bridge::animationEnded(std::int64_t generation) {
  if (markWork_) markWork_("idle");
  if (animationGeneration_ == generation) textAnimationTask_.reset();
}

void Bridge::runTextAnimation(std::int64_t generation) {
  if (markWork_) markWork_("animation frame");
  auto* route = live();
  if (animationGeneration_ != generation || !route || currentClientID() != route->stickyClientID) {
    animationEnded(generation);
    return;
  }
  route->animator->setTuning(liveTuning());
  auto frame = route->animator->tick(now());
  if (!frame) {
    animationEnded(generation);
    return;
  }
  if (!route->anchored || frame->needsRender) {
    if (!route->anchored) {
      if (frame->markedText.empty()) {
        animationEnded(generation);
        return;
      }
      anchor(*route);
    }
    renderFrame(*route, *frame);
    auto nowNs = static_cast<std::uint64_t>(uptimeNs());
    if (frame->settled || nowNs - lastCompositionRectAt_ >= static_cast<std::uint64_t>(compositionRectIntervalNs)) {
      lastCompositionRectAt_ = nowNs;
      publishCompositionRect(*route, currentClient());
    }
  }
  if (frame->settled) {
    animationEnded(generation);
    return;
  }
  if (markWork_) markWork_("idle");
  auto task = textAnimationTask_;
  continueTask(task, frameInterval, [this, generation] { runTextAnimation(generation); });
}

void Bridge::anchor(LiveRoute& route) {
  clearLayoutGeometryPlaceholder("first transcript");
  route.anchored = true;
  auto* client = currentClient();
  TextRange selection = client ? client->selectedRange() : TextRange{NSNotFound, 0};
  if (!selectionEnd(selection)) {
    surroundings_.log("🟠 ANCHOR client reported no selection; composing at its insertion point");
    if (route.join && route.join->context) {
      surroundings_.log("🟠 CASING: the client reported no selection at the anchor: no casing decision");
      route.join = ime_model::DictationJoin();
      route.padding = ime_model::DictationSpacingPolicy::Padding{};
    }
    clearPendingInsertion();
    route.markedLength = 0;
    return;
  }
  auto location = selection.location;
  auto length = std::max<std::int64_t>(selection.length, 0);
  auto padding = route.padding ? *route.padding
                               : ime_model::DictationSpacingPolicy::padding(pendingInsertionBefore_, pendingInsertionAfter_,
                                                                           pendingInsertionCaret_, location);
  if (pendingInsertionCaret_ && *pendingInsertionCaret_ != location) {
    surroundings_.log("🟠 SPACING: accessibility caret " + std::to_string(*pendingInsertionCaret_) + " is not the client's " +
                      std::to_string(location) + ": no pads");
  }
  clearPendingInsertion();
  if (client && padding.trailing) client->insertText(u" ", {location + length, 0});
  if (client && padding.leading) {
    client->insertText(u" ", {location, 0});
    ++location;
  }
  route.markedLocation = location;
  route.markedLength = length;
}

void Bridge::renderFrame(LiveRoute& route, const ime_model::TranscriptFrame& frame) {
  auto* client = currentClient();
  auto marked = utf16(frame.markedText);
  auto markedLength = static_cast<std::int64_t>(marked.size());
  if (route.commitOnly) {
    if (!frame.realTextToInsert) return;
    auto real = utf16(*frame.realTextToInsert);
    if (route.markedLocation >= 0) route.markedLocation += static_cast<std::int64_t>(real.size());
    route.markedLength = 0;
    if (client) client->insertText(real, {NSNotFound, 0});
    return;
  }
  if (frame.realTextToInsert) {
    auto real = utf16(*frame.realTextToInsert);
    if (route.markedLocation >= 0) route.markedLocation += static_cast<std::int64_t>(real.size());
    route.markedLength = markedLength;
    if (client) {
      client->insertText(real, {NSNotFound, 0});
      client->setMarkedText(marked, {markedLength, 0}, {NSNotFound, 0});
    }
    return;
  }
  TextRange replacement = route.markedLocation < 0 ? TextRange{NSNotFound, 0}
                                                   : TextRange{route.markedLocation, route.markedLength};
  route.markedLength = markedLength;
  if (client) client->setMarkedText(marked, {markedLength, 0}, replacement);
}

bool Bridge::renderCurrentDisplay(TextRange replacementRange) {
  auto* route = live();
  if (!route || !isStickyRouteAvailable()) return false;
  auto displayed = route->animator->displayedText();
  if (displayed.empty() || route->commitOnly) return true;
  auto phase = route->animator->currentPhase() == ime_model::TranscriptPhase::finalizing ? "finalizing" : "dictating";
  surroundings_.log(std::string("🟡 renderCurrentDisplay phase=") + phase + " text=" + redact(displayed));
  auto marked = utf16(displayed);
  auto length = static_cast<std::int64_t>(marked.size());
  auto* client = currentClient();
  if (client) client->setMarkedText(marked, {length, 0}, replacementRange);
  if (replacementRange.location != NSNotFound) route->markedLocation = replacementRange.location;
  route->anchored = true;
  route->markedLength = length;
  if (!client) return false;
  TextRange expected{route->markedLocation, length};
  if (client->markedRange() != expected) return false;
  auto substring = client->attributedSubstring(expected, nullptr);
  return substring && substring->string == marked;
}

void Bridge::decideStart(LiveRoute& route, const std::string& head, bool force) {
  if (route.animator->committedLen() != 0 || !route.join) return;
  auto decision = route.join->decideStart(head, force, edgeModels());
  if (!decision || !route.join->context) return;
  auto record = ime_model::DictationEdgeLog::start(shortID(route.routeID.uuidString()),
                                                   redact(lastCharacters(route.join->context->before, 200)),
                                                   redact(firstCharacters(head, 200)), *decision);
  surroundings_.log(record.line());
}

std::string Bridge::uncommitted(const std::string& text, const LiveRoute& route) {
  auto rest = route.animator->uncommitted(text);
  if (!rest.matchesCommitted) {
    surroundings_.log("🔴 terminal text does not start with the committed text committed=" +
                      std::to_string(route.animator->committedLen()) + " textLen=" + std::to_string(utf16Length(text)));
  }
  return rest.text;
}

}  // namespace tamsel::input_method
