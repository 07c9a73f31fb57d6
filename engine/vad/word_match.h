#pragma once
// Whether a heard text is one of a word's accepted forms: both are folded (case, diacritics via
// NFD with the marks dropped, lowercase, only letters and digits kept), then compared exactly or
// within an edit bound of max(1, ⌊0.4 × the longer length⌋) code points.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::engine {

struct WordMatch {
  enum class Verdict { same, close, different, nothing };

  // `nothing` when heard folds to nothing; `different` when no form is left after folding or heard
  // has more words than the longest form plus one; else `same`, `close` or `different`.
  static Verdict verdict(std::string_view heard, const std::vector<std::string>& forms);
  static bool acceptable(Verdict v) { return v == Verdict::same || v == Verdict::close; }

  // The folded text (UTF-8), as compared.
  static std::string fold(std::string_view text);
};

}  // namespace tamsel::engine
