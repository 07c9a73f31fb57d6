#include "engine/vad/word_match.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tamsel::engine {
namespace {

std::u32string foldPoints(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.foldCase();
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status)) {
    icu::UnicodeString decomposed = nfd->normalize(s, status);
    if (U_SUCCESS(status)) s = decomposed;
  }
  s.toLower();
  std::u32string out;
  for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1)) {
    const UChar32 c = s.char32At(i);
    if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
    if (u_isalpha(c) || u_isdigit(c)) out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

// Words: runs between white space that hold at least one letter or digit.
std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f\v", at), text.size());
    if (end > at && !foldPoints(text.substr(at, end - at)).empty()) ++words;
    at = end + 1;
  }
  return words;
}

std::size_t editDistance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string WordMatch::fold(std::string_view text) {
  const std::u32string points = foldPoints(text);
  std::string out;
  icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(points.data()), static_cast<int32_t>(points.size()))
      .toUTF8String(out);
  return out;
}

WordMatch::Verdict WordMatch::verdict(std::string_view heard, const std::vector<std::string>& forms) {
  const std::u32string h = foldPoints(heard);
  if (h.empty()) return Verdict::nothing;
  std::vector<std::u32string> folded;
  std::size_t longestForm = 0;
  for (const std::string& form : forms) {
    std::u32string f = foldPoints(form);
    if (f.empty()) continue;
    folded.push_back(std::move(f));
    longestForm = std::max(longestForm, wordCount(form));
  }
  if (folded.empty() || wordCount(heard) > longestForm + 1) return Verdict::different;
  if (std::find(folded.begin(), folded.end(), h) != folded.end()) return Verdict::same;
  for (const std::u32string& f : folded) {
    const std::size_t bound = std::max<std::size_t>(1, std::max(h.size(), f.size()) * 2 / 5);
    if (editDistance(h, f) <= bound) return Verdict::close;
  }
  return Verdict::different;
}

}  // namespace tamsel::engine
