#include "ime-model/text/dictation_edges.h"

#include <algorithm>
#include <array>
#include <span>

#include "ime-model/text/dictation_spacing_policy.h"
#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model::DictationEdges {
namespace {

bool isSentenceMark(std::string_view character) {
  static constexpr std::array<std::string_view, 4> set{".", "?", "!", "\u2026"};
  return std::find(set.begin(), set.end(), character) != set.end();
}

bool isOpener(std::string_view character) {
  static constexpr std::array<std::string_view, 11> set{"\u00AB", "\u201C", "\u2018", "(", "[",     "{",
                                                        "\u00BF", "\u00A1", "\"",     "'", "\u201E"};
  return std::find(set.begin(), set.end(), character) != set.end();
}

bool isFinalMarkCharacter(std::string_view character) {
  return character == "." || character == "?" || character == "!";
}

std::string joined(std::span<const std::string_view> characters) {
  std::string out;
  for (auto character : characters) out += character;
  return out;
}

Start guardedStart(bool ruleFold, std::string reason) {
  return {false, Source::guarded, std::nullopt, ruleFold, std::move(reason)};
}

}  // namespace

std::string_view rawValue(Source source) {
  switch (source) {
    case Source::model:
      return "model";
    case Source::rule:
      return "rule";
    case Source::guarded:
      break;
  }
  return "guarded";
}

std::optional<Source> parseSource(std::string_view text) {
  for (Source source : {Source::model, Source::rule, Source::guarded}) {
    if (rawValue(source) == text) return source;
  }
  return std::nullopt;
}

LastContent lastContent(const std::string& before) {
  const auto characters = unicode::graphemes(before);
  for (std::size_t i = characters.size(); i-- > 0;) {
    const auto character = characters[i];
    if (unicode::isNonContent(character)) continue;
    if (unicode::isLineBreak(character)) return {LastContent::Kind::lineStart, {}};
    if (unicode::isWhitespace(character)) continue;
    return {LastContent::Kind::character, std::string(character)};
  }
  return {LastContent::Kind::fieldStart, {}};
}

std::string trimmedHead(const std::string& head) {
  auto characters = unicode::graphemes(head);
  while (!characters.empty() && unicode::isWhitespace(characters.back())) characters.pop_back();
  return joined(characters);
}

Start start(const std::string& before, const std::string& head, const std::optional<Models>& models) {
  const std::string folded = DictationSpacingPolicy::foldingLeadingCapital(head);
  const bool ruleFold = !DictationSpacingPolicy::leadingCapitalAllowed(before) && folded != head;
  if (folded == head) return guardedStart(ruleFold, "nothing to fold");
  const LastContent last = lastContent(before);
  if (last.kind == LastContent::Kind::fieldStart) return guardedStart(ruleFold, "field start");
  if (last.kind == LastContent::Kind::lineStart) return guardedStart(ruleFold, "line start");
  if (isSentenceMark(last.character)) return guardedStart(ruleFold, "after a sentence mark");
  // Whitespace counts here: an opener followed by a space does not guard.
  const auto characters = unicode::graphemes(before);
  for (std::size_t i = characters.size(); i-- > 0;) {
    if (unicode::isNonContent(characters[i])) continue;
    if (isOpener(characters[i])) return guardedStart(ruleFold, "after an opening quote or bracket");
    break;
  }
  if (models && models->start) {
    const auto& model = *models->start;
    const auto p = model.probabilities(unicode::nfc(before), unicode::nfc(trimmedHead(head)));
    const auto& classes = model.classes();
    const auto keep = std::find(classes.begin(), classes.end(), "keep");
    const std::size_t index = keep == classes.end() ? 1 : static_cast<std::size_t>(keep - classes.begin());
    // Loading refuses models without such a class; one built by hand without it leaves the rule to decide.
    if (index < p.size()) return {p[index] < keepThreshold, Source::model, p[index], ruleFold, std::nullopt};
  }
  return {ruleFold, Source::rule, std::nullopt, ruleFold, std::nullopt};
}

std::optional<FinalMark> finalMark(const std::string& text) {
  auto characters = unicode::graphemes(text);
  while (!characters.empty() && unicode::isWhitespace(characters.back()) && !unicode::isLineBreak(characters.back())) {
    characters.pop_back();
  }
  if (characters.empty() || unicode::isLineBreak(characters.back())) return std::nullopt;
  std::size_t runStart = characters.size();
  while (runStart > 0 && isFinalMarkCharacter(characters[runStart - 1])) --runStart;
  const std::size_t runLength = characters.size() - runStart;
  if (runLength == 0) return std::nullopt;
  const auto run = std::span(characters).subspan(runStart);
  const auto contains = [&](std::string_view mark) { return std::find(run.begin(), run.end(), mark) != run.end(); };
  if (runLength >= 2 && contains(".")) return std::nullopt;
  if (runStart == 0) return std::nullopt;
  return FinalMark{joined(std::span(characters).first(runStart)), contains("?") ? "?" : contains("!") ? "!" : "."};
}

End end(const std::string& before, const std::string& text, const std::string& after,
        const std::optional<Models>& models) {
  const auto found = finalMark(text);
  if (!found) return {false, Source::guarded, std::nullopt, false, std::nullopt, "no final mark"};
  const bool ruleDrop = found->mark == "." && DictationSpacingPolicy::continuesSentence(after);
  const auto characters = unicode::graphemes(after);
  const bool somethingAfter = std::any_of(characters.begin(), characters.end(), [](std::string_view character) {
    return !unicode::isNonContent(character) && !unicode::isWhitespace(character);
  });
  if (!somethingAfter) return {false, Source::guarded, std::nullopt, ruleDrop, found->mark, "nothing after the caret"};
  if (models && models->end) {
    const auto& model = *models->end;
    auto p = model.probabilities(unicode::nfc(before + found->body), unicode::nfc(after));
    if (!p.empty()) {
      std::size_t winner = 0;
      for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] > p[winner]) winner = i;
      }
      const bool drop = model.classes()[winner] == "none";
      return {drop, Source::model, std::move(p), ruleDrop, found->mark, std::nullopt};
    }
  }
  return {ruleDrop, Source::rule, std::nullopt, ruleDrop, found->mark, std::nullopt};
}

std::optional<std::string> droppingFinalMark(const std::string& text, std::int64_t keep) {
  auto found = finalMark(text);
  if (!found || unicode::utf16Length(found->body) < keep) return std::nullopt;
  return std::move(found->body);
}

bool firstWordComplete(const std::string& text) {
  const auto characters = unicode::graphemes(text);
  if (characters.empty()) return false;
  if (!unicode::isLetter(characters.front())) return true;
  return std::any_of(characters.begin(), characters.end(), [](std::string_view character) {
    return !unicode::isLetter(character) && character != "'" && character != "\u2019" && character != "-";
  });
}

}  // namespace tamsel::ime_model::DictationEdges
