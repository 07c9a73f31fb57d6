#pragma once
// DictationEdgeLog: the diagnostic record of one edge decision — which edge, the text it was made
// on, the decision, the rule's own answer, who decided, the model's numbers, the guard's reason —
// written as one line of sorted compact JSON behind "🔡 CASING <edge> ".
#include <optional>
#include <string>
#include <vector>

#include "ime-model/text/dictation_edges.h"

namespace tamsel::ime_model {

struct DictationEdgeLog {
  std::string route;                   // "route": short identifier of the dictation route
  std::string edge;                    // "edge": "start" or "end"
  std::string before;                  // "before"
  std::optional<std::string> head;     // "head": start records
  std::optional<std::string> text;     // "text": end records
  std::optional<std::string> after;    // "after": end records
  std::string decision;                // "decision": start "lower" | "keep"; end the mark, "none" or "-"
  std::string rule;                    // "rule": the rule's own answer, same words
  std::string by;                      // "by": "model", "rule" or "guarded"
  std::optional<float> pKeep;          // "p_keep": start records decided by the model
  std::optional<std::vector<float>> p;  // "p": end records decided by the model, in class order
  std::optional<std::string> guardReason;  // "guard"

  static DictationEdgeLog start(const std::string& route, const std::string& before, const std::string& head,
                                const DictationEdges::Start& decision);
  // kept: the decision said drop, but the mark lies in text already committed and stays.
  static DictationEdgeLog end(const std::string& route, const std::string& before, const std::string& text,
                              const std::string& after, const DictationEdges::End& decision, bool kept);

  // The log line; its JSON part is "{}" when a number is not finite.
  std::string line() const;

  bool operator==(const DictationEdgeLog&) const = default;
};

}  // namespace tamsel::ime_model
