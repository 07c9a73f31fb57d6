#include "ime-model/text/dictation_join.h"

#include <nlohmann/json.hpp>

#include "ime-model/text/unicode_text.h"

namespace tamsel::ime_model {

DictationJoin::Placement DictationJoin::place(const std::optional<std::string>& before,
                                              const std::optional<std::string>& after,
                                              std::optional<std::int64_t> contextCaret,
                                              std::optional<std::int64_t> clientCaret) {
  // Stricter than the spacing policy's own guard: the client caret must be known.
  if (!before || !clientCaret || (contextCaret && *contextCaret != *clientCaret)) return {};
  const std::string afterText = after.value_or("");
  const auto padding = DictationSpacingPolicy::padding(before, afterText, std::nullopt, std::nullopt);
  Context context{*before + (padding.leading ? " " : ""), (padding.trailing ? " " : "") + afterText};
  return {padding, DictationJoin(std::move(context), padding.trailing)};
}

DictationJoin DictationJoin::decide(const std::string& before, const std::string& lead, const std::string& after) {
  const bool trailing = DictationSpacingPolicy::padding(std::string(), after, std::nullopt, std::nullopt).trailing;
  return DictationJoin(Context{before + lead, (trailing ? " " : "") + after}, trailing);
}

std::optional<DictationEdges::Start> DictationJoin::decideStart(const std::string& head, bool force,
                                                                const std::optional<DictationEdges::Models>& models) {
  if (!context) return std::nullopt;
  const auto [lead, rest] = splitLeadingSpace(head);
  std::string word = firstWord(rest);
  if (startDecidedOn == word) return std::nullopt;
  if (!force && !DictationEdges::firstWordComplete(rest)) return std::nullopt;  // the word may still grow
  auto start = DictationEdges::start(context->before + lead, rest, models);
  foldLeadingCapital = start.fold;
  startDecidedOn = std::move(word);
  return start;
}

std::optional<DictationEdges::End> DictationJoin::decideEnd(const std::string& text,
                                                            const std::optional<DictationEdges::Models>& models) {
  if (!context || endDecidedOn == text) return std::nullopt;
  auto end = DictationEdges::end(context->before, text, context->after, models);
  dropFinalMark = end.dropMark;
  endDecidedOn = text;
  return end;
}

std::string DictationJoin::shapedStart(const std::string& text) const {
  if (!foldLeadingCapital) return text;
  const auto [lead, rest] = splitLeadingSpace(text);
  return lead + DictationSpacingPolicy::foldingLeadingCapital(rest);
}

std::string DictationJoin::shaped(const std::string& text, std::int64_t keep) const {
  std::string started = shapedStart(text);
  if (dropFinalMark) {
    // A mark within the first keep units is already real text in the client and stays.
    if (auto body = DictationEdges::droppingFinalMark(started, keep)) return std::move(*body);
  }
  return started;
}

std::string DictationJoin::shape(const std::string& text, const std::optional<DictationEdges::Models>& models,
                                 const std::function<void(const Decision&)>& log) {
  if (auto start = decideStart(text, false, models)) log(StartDecision{std::move(*start), text});
  const std::string started = shapedStart(text);
  if (auto end = decideEnd(started, models)) log(EndDecision{std::move(*end), started});
  return shaped(text, 0);
}

bool DictationJoin::wantsTrailingSpace(const std::string& after) const {
  if (!trailingSpace) return false;
  const auto characters = unicode::graphemes(after);
  return !characters.empty() && !unicode::isWhitespace(characters.back());
}

std::string DictationJoin::withoutDoubledSpace(const std::string& text) const {
  if (!context || !text.ends_with(' ')) return text;
  const auto after = unicode::graphemes(context->after);
  if (after.empty()) return text;
  const std::string_view next = after.front();
  if (!unicode::isWhitespace(next) && !DictationSpacingPolicy::closesFlush(next)) return text;
  return text.substr(0, text.size() - 1);
}

std::pair<std::string, std::string> DictationJoin::splitLeadingSpace(const std::string& text) {
  std::size_t length = 0;
  for (std::string_view character : unicode::graphemes(text)) {
    if (!unicode::isWhitespace(character) || unicode::isLineBreak(character)) break;
    length += character.size();
  }
  return {text.substr(0, length), text.substr(length)};
}

std::string DictationJoin::firstWord(const std::string& text) {
  std::size_t length = 0;
  for (std::string_view character : unicode::graphemes(text)) {
    if (!unicode::isLetter(character) && character != "'" && character != "\u2019" && character != "-") break;
    length += character.size();
  }
  return text.substr(0, length);
}

nlohmann::json DictationJoin::encoded() const {
  nlohmann::json out = nlohmann::json::object();
  if (context) out["context"] = {{"before", context->before}, {"after", context->after}};
  out["trailingSpace"] = trailingSpace;
  out["foldLeadingCapital"] = foldLeadingCapital;
  if (startDecidedOn) out["startDecidedOn"] = *startDecidedOn;
  out["dropFinalMark"] = dropFinalMark;
  if (endDecidedOn) out["endDecidedOn"] = *endDecidedOn;
  return out;
}

std::expected<DictationJoin, DictationJoin::DecodeError> DictationJoin::decoded(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(DecodeError{"not an object"});
  DictationJoin join;
  const auto present = [&](const char* key) -> const nlohmann::json* {
    const auto found = value.find(key);
    return found == value.end() || found->is_null() ? nullptr : &*found;
  };
  std::optional<DecodeError> failure;
  const auto readBool = [&](const char* key, bool& into) {
    if (const auto* field = present(key)) {
      if (field->is_boolean()) into = field->get<bool>();
      else if (!failure) failure = DecodeError{std::string("\"") + key + "\" is not a boolean"};
    }
  };
  const auto readText = [&](const char* key, std::optional<std::string>& into) {
    if (const auto* field = present(key)) {
      if (field->is_string()) into = field->get<std::string>();
      else if (!failure) failure = DecodeError{std::string("\"") + key + "\" is not a string"};
    }
  };
  if (const auto* context = present("context")) {
    const auto before = context->is_object() ? context->find("before") : context->end();
    const auto after = context->is_object() ? context->find("after") : context->end();
    if (!context->is_object() || before == context->end() || !before->is_string() || after == context->end() ||
        !after->is_string()) {
      return std::unexpected(DecodeError{"\"context\" needs the strings \"before\" and \"after\""});
    }
    join.context = Context{before->get<std::string>(), after->get<std::string>()};
  }
  readBool("trailingSpace", join.trailingSpace);
  readBool("foldLeadingCapital", join.foldLeadingCapital);
  readText("startDecidedOn", join.startDecidedOn);
  readBool("dropFinalMark", join.dropFinalMark);
  readText("endDecidedOn", join.endDecidedOn);
  if (failure) return std::unexpected(*failure);
  return join;
}

}  // namespace tamsel::ime_model
