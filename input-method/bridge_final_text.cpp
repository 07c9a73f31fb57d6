// The final text: shaped against the text around the caret (one space between it and the text after
// the caret, leading capital, final mark, never taking back committed text) and delivered in place of the route's marked text, or the route's
// marks cleared.
#include "common/redact.h"
#include "ime-model/text/dictation_edge_log.h"
#include "input-method/bridge.h"
#include "input-method/bridge_helpers.h"

namespace tamsel::input_method {

using platform::input_method_kit::IMKTextInput;
using platform::input_method_kit::NSNotFound;
using platform::input_method_kit::TextRange;

std::string Bridge::finalShape(const std::string& received, LiveRoute route) {
  if (!route.join) placeJoin(route);
  // The text after the caret may already hold the space that the commit sends after the text.
  const std::string text = route.join ? route.join->withoutDoubledSpace(received) : received;
  if (text.size() != received.size()) surroundings_.log("🔡 SPACING: the text after the caret separates the final text: no space added");
  decideStart(route, text, true);
  if (!route.join || !route.join->context) return text;
  const auto& context = *route.join->context;
  auto head = route.join->shapedStart(text);
  auto end = ime_model::DictationEdges::end(context.before, head, context.after, edgeModels());
  auto join = *route.join;
  join.dropFinalMark = end.dropMark;
  join.endDecidedOn = head;
  auto shaped = join.shaped(text, route.animator->committedLen());
  bool kept = end.dropMark && shaped == head;
  if (kept) surroundings_.log("🔡 CASING end: the final mark is already real text: kept");
  auto record = ime_model::DictationEdgeLog::end(shortID(route.routeID.uuidString()), context.before, shaped,
                                                 context.after, end, kept);
  record.before = redact(lastCharacters(context.before, 200));
  record.text = redact(lastCharacters(shaped, 200));
  record.after = redact(firstCharacters(context.after, 200));
  surroundings_.log(record.line());
  return shaped;
}

std::optional<TextRange> Bridge::terminalReplacementRange(const LiveRoute* route, IMKTextInput& client) const {
  if (route && route->markedLocation >= 0) return TextRange{route->markedLocation, route->markedLength};
  auto marked = client.markedRange();
  if (marked.location != NSNotFound && marked.length > 0) return marked;
  if (route && route->commitOnly) return TextRange{NSNotFound, 0};
  if (route && !route->animator->displayedText().empty()) return std::nullopt;
  auto selection = client.selectedRange();
  if (selection.location == NSNotFound) return std::nullopt;
  return selection;
}

bool Bridge::deliverCommitText(const std::string& text, const LiveRoute* route) {
  if (!isStickyRouteAvailable()) {
    surroundings_.log("🚫 BLOCKED commitText delivery client=" + currentClientID() + " sticky=" + stickyOfState());
    return false;
  }
  auto* client = currentClient();
  if (!client) return false;
  auto range = terminalReplacementRange(route, *client);
  if (!range) return false;
  surroundings_.log("🟢 deliverCommitText text=" + redact(text) + " before=" + probeClientSnapshot(*client));
  // Acknowledged only once the field's side took it: on a connection to IBus, the desk or the
  // compositor that has ended, the text is in no field and the application keeps it.
  if (!client->insertText(utf16(text), *range)) {
    surroundings_.log("🟠 deliverCommitText not taken: the connection to the field's side is gone; refused");
    return false;
  }
  surroundings_.log("🟢 deliverCommitText dispatched after=" + probeClientSnapshot(*client));
  return true;
}

bool Bridge::deliverClearMarkedText(const LiveRoute* route) {
  if (!isStickyRouteAvailable()) {
    surroundings_.log("🚫 BLOCKED clear delivery client=" + currentClientID() + " sticky=" + stickyOfState());
    return false;
  }
  auto* client = currentClient();
  if (!client) return false;
  auto marked = client->markedRange();
  bool empty = marked.location == NSNotFound || marked.length < 1;
  if (empty && (!route || !route->anchored)) {
    surroundings_.log("🟢 deliverClearMarkedText: nothing placed, nothing to clear");
    return true;
  }
  auto before = probeClientSnapshot(*client);
  if (empty) {
    auto range = terminalReplacementRange(route, *client);
    if (!range) return false;
    if (!client->insertText(u"", *range)) return false;
    surroundings_.log("🟢 deliverClearMarkedText dispatched before=" + before + " after=" + probeClientSnapshot(*client));
    return true;
  }
  client->setMarkedText(u"", {0, 0}, {NSNotFound, 0});
  auto readBack = client->markedRange();
  bool stillMarked = readBack.location != NSNotFound && readBack.length >= 1;
  surroundings_.log("🟢 deliverClearMarkedText cancelled the composition before=" + before +
                    " after=" + probeClientSnapshot(*client) + (stillMarked ? " (still marked as read back)" : ""));
  return true;
}

}  // namespace tamsel::input_method
