#include "ime-model/text/dictation_edge_log.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ime-model/text/unicode_text.h"
#include "platform/base/json_number.h"
#include "platform/os/json.h"

namespace tamsel::ime_model {
namespace {

// The text with every invalid UTF-8 sequence replaced by U+FFFD, so that the writer never refuses it.
std::string validUTF8(const std::string& text) { return unicode::toUTF8(unicode::toUTF16(text)); }

std::string markOrDash(const std::optional<std::string>& mark) { return mark.value_or("-"); }

}  // namespace

DictationEdgeLog DictationEdgeLog::start(const std::string& route, const std::string& before, const std::string& head,
                                         const DictationEdges::Start& decision) {
  DictationEdgeLog record;
  record.route = route;
  record.edge = "start";
  record.before = before;
  record.head = head;
  record.decision = decision.fold ? "lower" : "keep";
  record.rule = decision.ruleFold ? "lower" : "keep";
  record.by = std::string(DictationEdges::rawValue(decision.source));
  record.pKeep = decision.pKeep;
  record.guardReason = decision.guardReason;
  return record;
}

DictationEdgeLog DictationEdgeLog::end(const std::string& route, const std::string& before, const std::string& text,
                                       const std::string& after, const DictationEdges::End& decision, bool kept) {
  DictationEdgeLog record;
  record.route = route;
  record.edge = "end";
  record.before = before;
  record.text = text;
  record.after = after;
  record.decision = decision.dropMark && !kept ? "none" : markOrDash(decision.mark);
  record.rule = decision.ruleDrop ? "none" : markOrDash(decision.mark);
  record.by = std::string(DictationEdges::rawValue(decision.source));
  record.p = decision.probabilities;
  record.guardReason = kept ? std::optional<std::string>("the mark is already real text") : decision.guardReason;
  return record;
}

std::string DictationEdgeLog::line() const {
  nlohmann::json object = {{"route", validUTF8(route)}, {"edge", validUTF8(edge)},     {"before", validUTF8(before)},
                           {"decision", validUTF8(decision)}, {"rule", validUTF8(rule)}, {"by", validUTF8(by)}};
  if (head) object["head"] = validUTF8(*head);
  if (text) object["text"] = validUTF8(*text);
  if (after) object["after"] = validUTF8(*after);
  if (p) {
    nlohmann::json values = nlohmann::json::array();
    for (float v : *p) values.push_back(platform::jsonNumber(v));
    object["p"] = std::move(values);
  }
  if (pKeep) object["p_keep"] = platform::jsonNumber(*pKeep);
  if (guardReason) object["guard"] = validUTF8(*guardReason);
  // Sorted keys, no whitespace, "/" as is; a number that is not finite turns the record into {}.
  const auto encoded = platform::plainJSON(object);
  return "\U0001F521 CASING " + validUTF8(edge) + " " + encoded.value_or("{}");
}

}  // namespace tamsel::ime_model
