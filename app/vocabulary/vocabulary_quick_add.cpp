#include "app/vocabulary/vocabulary_quick_add.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/vocabulary/vocabulary_model.h"
#include "engine/captions/unicode_text.h"
#include "engine/vocabulary/word_key.h"
#include "platform/async/task.h"

namespace tamsel::app::vocabulary {

namespace {

// The code points of `text` with their byte ranges; ill-formed bytes read as U+FFFD.
struct Scalar {
  UChar32 value;
  std::size_t begin, end;
};
std::vector<Scalar> scalars(std::string_view text) {
  std::vector<Scalar> made;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t begin = at;
    UChar32 value = 0;
    U8_NEXT(bytes, at, length, value);
    made.push_back({value < 0 ? 0xFFFD : value, static_cast<std::size_t>(begin), static_cast<std::size_t>(at)});
  }
  return made;
}

bool trimmed(UChar32 value) { return u_isUWhiteSpace(value) || u_ispunct(value); }

}  // namespace

std::string VocabularyQuickAdd::normalise(std::string_view text) {
  // White space runs (line breaks included) become single spaces; empty pieces go.
  std::string joined;
  bool gap = false;
  for (const Scalar& scalar : scalars(text)) {
    if (u_isUWhiteSpace(scalar.value)) {
      gap = true;
      continue;
    }
    if (gap && !joined.empty()) joined += ' ';
    gap = false;
    joined.append(text.substr(scalar.begin, scalar.end - scalar.begin));
  }
  const auto pieces = scalars(joined);
  std::size_t first = 0, last = pieces.size();
  while (first < last && trimmed(pieces[first].value)) ++first;
  while (last > first && trimmed(pieces[last - 1].value)) --last;
  if (first == last) return {};
  return joined.substr(pieces[first].begin, pieces[last - 1].end - pieces[first].begin);
}

VocabularyQuickAdd::Outcome VocabularyQuickAdd::outcome(std::string_view text) {
  std::string word = normalise(text);
  if (word.empty()) return {Outcome::Kind::nothingSelected, {}};
  if (static_cast<std::size_t>(engine::unicode::graphemeCount(word)) > maxCharacters ||
      static_cast<std::size_t>(std::ranges::count(word, ' ')) + 1 > maxWords)
    return {Outcome::Kind::tooLong, {}};
  if (!environment_.vocabulary.add({word}).empty()) return {Outcome::Kind::added, std::move(word)};
  // Nothing added: the word is there already, or the file could not be written (a full disk).
  const std::string key = engine::vocabulary::wordKey(word);
  const bool there = std::ranges::any_of(environment_.vocabulary.allSpellings(),
                                         [&](const std::string& held) { return engine::vocabulary::wordKey(held) == key; });
  return {there ? Outcome::Kind::alreadyThere : Outcome::Kind::notSaved, std::move(word)};
}

void VocabularyQuickAdd::addSelection() {
  reading_ = platform::async::spawn(environment_.main, [this]() -> platform::async::Async<void> {
    auto selection = co_await environment_.selection();
    std::optional<NoticeAnchor> rect;
    if (selection && selection->rect) rect = NoticeAnchor{selection->rect->x, selection->rect->y, selection->rect->width, selection->rect->height};
    add(selection ? selection->text : std::string(), rect, "shortcut");
  });
}

void VocabularyQuickAdd::addText(std::string text, std::string_view source) {
  reading_ = platform::async::spawn(
      environment_.main, [this, text = std::move(text), source = std::string(source)]() -> platform::async::Async<void> {
        auto selection = co_await environment_.selection();
        std::optional<NoticeAnchor> rect;
        if (selection && selection->rect)
          rect = NoticeAnchor{selection->rect->x, selection->rect->y, selection->rect->width, selection->rect->height};
        else if (environment_.pointer)
          rect = environment_.pointer();
        add(text, rect, source);
      });
}

void VocabularyQuickAdd::add(std::string_view text, std::optional<NoticeAnchor> rect, std::string_view source) {
  const Outcome result = outcome(text);
  const std::string from(source);
  switch (result.kind) {
    case Outcome::Kind::added:
      environment_.log("VOCAB: added " + environment_.redact(result.word) + " from the " + from);
      break;
    case Outcome::Kind::alreadyThere:
      environment_.log("VOCAB: " + environment_.redact(result.word) + " already there (" + from + ")");
      break;
    case Outcome::Kind::tooLong: environment_.log("VOCAB: selection too long to add (" + from + ")"); break;
    case Outcome::Kind::nothingSelected: environment_.log("VOCAB: nothing selected (" + from + ")"); break;
    case Outcome::Kind::notSaved:
      environment_.log("VOCAB: " + environment_.redact(result.word) + " not added, the vocabulary could not be saved (" + from + ")");
      break;
  }
  show(result, rect);
}

void VocabularyQuickAdd::show(const Outcome& outcome, const std::optional<NoticeAnchor>& rect) {
  if (!indicator_) return;
  const std::string& word = outcome.word;
  std::vector<NoticeAction> actions;
  std::string text;
  switch (outcome.kind) {
    case Outcome::Kind::added:
      text = "Added \u201C" + word + "\u201D";
      actions.push_back({"Record", [this, word] { open(word, true); }});
      if (environment_.cloneOffered && environment_.cloneOffered())
        actions.push_back({"Speak it", [this, word] {
                             if (environment_.clone) environment_.clone(word);
                           }});
      break;
    case Outcome::Kind::alreadyThere:
      text = "\u201C" + word + "\u201D is already in your vocabulary";
      actions.push_back({"Edit", [this, word] { open(word, false); }});
      break;
    case Outcome::Kind::tooLong: text = "That\u2019s too long for a vocabulary word"; break;
    case Outcome::Kind::nothingSelected: text = "Select a word first"; break;
    case Outcome::Kind::notSaved: text = "Couldn\u2019t add \u201C" + word + "\u201D: your vocabulary could not be saved"; break;
  }
  // Beside the selection, else beside the shown pill, else at the pointer: the indicator's rule.
  indicator_->showNotice(text, std::move(actions), rect);
}

void VocabularyQuickAdd::open(const std::string& word, bool record) {
  VocabularyModel::pendingRecord = record;
  environment_.navigator.navigate(std::string(VocabularyModel::wordItemPrefix) + word);
  environment_.pages.open();
}

}  // namespace tamsel::app::vocabulary
