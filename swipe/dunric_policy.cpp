#include "swipe/dunric_policy.h"

#include <cmath>
#include <string>

#include "ime-model/text/unicode_text.h"

namespace tamsel::swipe::DunricPolicy {

bool selected(std::optional<std::string_view> selection) {
  if (!selection) return false;
  const auto characters = ime_model::unicode::graphemes(*selection);
  const auto blank = [](std::string_view c) {
    return ime_model::unicode::isWhitespace(c) || ime_model::unicode::isLineBreak(c);
  };
  std::size_t first = 0, last = characters.size();
  while (first < last && blank(characters[first])) ++first;
  while (last > first && blank(characters[last - 1])) --last;
  std::string trimmed;
  for (std::size_t i = first; i < last; ++i) trimmed += characters[i];
  return trimmed == "dunric";
}

bool supports(bool landscape, std::span<const float> languages) {
  if (landscape || languages.size() != 3) return false;
  for (const float w : languages) {
    if (!std::isfinite(w) || w < 0) return false;  // −0 compares equal to 0
  }
  return languages[0] > 0 && languages[1] < languages[0] && languages[2] < languages[0];
}

}  // namespace tamsel::swipe::DunricPolicy
