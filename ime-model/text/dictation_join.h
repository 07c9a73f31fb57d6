#pragma once
// DictationJoin: the per-dictation record of how dictated text joins the text around the caret —
// the surrounding text as seen when the dictation began (with the padding spaces in place), whether
// a space follows, whether the leading capital is folded and the final mark dropped — and the input
// each edge decision was made on, so that a decision is made once per distinct input.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "ime-model/text/dictation_edges.h"
#include "ime-model/text/dictation_spacing_policy.h"

namespace tamsel::ime_model {

struct DictationJoin {
  struct Context {
    std::string before;  // text before the caret, then the leading padding space when one is inserted
    std::string after;   // the trailing padding space when one is inserted, then the text after the caret
    bool operator==(const Context&) const = default;
  };

  struct Placement;

  // Passed to shape's callback for each decision made.
  struct StartDecision {
    DictationEdges::Start start;
    std::string head;
    bool operator==(const StartDecision&) const = default;
  };
  struct EndDecision {
    DictationEdges::End end;
    std::string text;
    bool operator==(const EndDecision&) const = default;
  };
  using Decision = std::variant<StartDecision, EndDecision>;

  struct DecodeError {
    std::string message;
    std::string description() const { return "decode dictation join: " + message; }
  };

  std::optional<Context> context;  // absent when the surrounding text could not be read or trusted
  bool trailingSpace = false;
  bool foldLeadingCapital = false;
  std::optional<std::string> startDecidedOn;  // the first word of the last start decision
  bool dropFinalMark = false;
  std::optional<std::string> endDecidedOn;  // the text of the last end decision

  DictationJoin() = default;
  DictationJoin(std::optional<Context> context, bool trailingSpace)
      : context(std::move(context)), trailingSpace(trailingSpace) {}

  // Places a join at the caret: no context without a before-text and a client caret, or when the
  // caret the context was read at is known and differs. A missing after-text reads as empty.
  static Placement place(const std::optional<std::string>& before, const std::optional<std::string>& after,
                         std::optional<std::int64_t> contextCaret, std::optional<std::int64_t> clientCaret);
  // A join whose context is before followed by lead (the caller's leading text) and the after-text.
  static DictationJoin decide(const std::string& before, const std::string& lead, const std::string& after);

  // Decides the start edge once per first word, when the word is complete or force is set.
  std::optional<DictationEdges::Start> decideStart(const std::string& head, bool force,
                                                   const std::optional<DictationEdges::Models>& models);
  // Decides the end edge once per text.
  std::optional<DictationEdges::End> decideEnd(const std::string& text,
                                               const std::optional<DictationEdges::Models>& models);
  // The text with its leading capital (after any leading spaces) folded when the join says so.
  std::string shapedStart(const std::string& text) const;
  // shapedStart, then without the final mark when the join drops it and it lies beyond the first
  // keep UTF-16 units (those are already real text in the client).
  std::string shaped(const std::string& text, std::int64_t keep) const;
  // Decides both edges as needed, reports each decision made, and returns the shaped text.
  std::string shape(const std::string& text, const std::optional<DictationEdges::Models>& models,
                    const std::function<void(const Decision&)>& log);
  // Back to the unset join.
  void withdraw() { *this = DictationJoin(); }
  bool wantsTrailingSpace(const std::string& after) const;
  // The final text without its one trailing space when the text after the caret already begins with
  // whitespace (the padding space or the field's own) or with a mark that closes flush: the space a
  // commit without submit sends would double that space or stand before the mark. Unchanged without
  // a context.
  std::string withoutDoubledSpace(const std::string& text) const;

  // The leading run of same-line whitespace, and the rest.
  static std::pair<std::string, std::string> splitLeadingSpace(const std::string& text);
  // The leading run of letters, ' ’ and -.
  static std::string firstWord(const std::string& text);

  // Keys "context" {"before", "after"}, "trailingSpace", "foldLeadingCapital", "startDecidedOn",
  // "dropFinalMark", "endDecidedOn"; optional ones only when present.
  nlohmann::json encoded() const;
  // Lenient at the top level (missing or null keys take the unset values), strict about types.
  static std::expected<DictationJoin, DecodeError> decoded(const nlohmann::json& value);

  bool operator==(const DictationJoin&) const = default;
};

// What place returns: the spaces to insert around the dictated text, and the join.
struct DictationJoin::Placement {
  DictationSpacingPolicy::Padding padding;
  DictationJoin join;
  bool operator==(const Placement&) const = default;
};

}  // namespace tamsel::ime_model
