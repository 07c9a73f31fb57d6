#pragma once
// PageSheet: the sheet shown over the vocabulary page, a word's edit sheet or the voice sample sheet.
// Its identity ("word:" and the spelling, or "sample") decides whether a shown sheet is replaced.
#include <string>

namespace tamsel::app::vocabulary {

struct PageSheet {
  enum class Kind { word, sample };
  Kind kind = Kind::sample;
  std::string spelling;  // for `word`

  static PageSheet word(std::string spelling) { return {Kind::word, std::move(spelling)}; }
  static PageSheet sample() { return {Kind::sample, {}}; }
  std::string id() const { return kind == Kind::word ? "word:" + spelling : "sample"; }
  bool operator==(const PageSheet&) const = default;
};

}  // namespace tamsel::app::vocabulary
