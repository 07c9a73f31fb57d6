#include "app/reports/views/word_diff.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tamsel::app::reports_views::WordDiff {

namespace {

// The NFC form decides canonical equivalence; a normaliser that cannot load leaves words as spelled.
std::string canonical(const std::string& word) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return word;
  const icu::UnicodeString normal = nfc->normalize(icu::UnicodeString::fromUTF8(word), status);
  if (U_FAILURE(status)) return word;
  std::string out;
  normal.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::vector<std::string> out;
  icu::UnicodeString word;
  auto flush = [&] {
    if (word.isEmpty()) return;
    std::string utf8;
    word.toUTF8String(utf8);
    out.push_back(std::move(utf8));
    word.remove();
  };
  for (int32_t i = 0; i < unicode.length();) {
    const UChar32 scalar = unicode.char32At(i);
    if (u_hasBinaryProperty(scalar, UCHAR_WHITE_SPACE)) {
      flush();
    } else {
      word.append(scalar);
    }
    i = unicode.moveIndex32(i, 1);
  }
  flush();
  return out;
}

std::vector<Part> parts(std::string_view oldText, std::string_view newText) {
  const std::vector<std::string> o = words(oldText), n = words(newText);
  std::vector<std::string> oc, nc;
  for (const auto& w : o) oc.push_back(canonical(w));
  for (const auto& w : n) nc.push_back(canonical(w));
  const std::size_t a = o.size(), b = n.size();
  // table[i][j]: the longest common subsequence of o[i…] and n[j…].
  std::vector<std::vector<std::size_t>> table(a + 1, std::vector<std::size_t>(b + 1, 0));
  for (std::size_t i = a; i-- > 0;) {
    for (std::size_t j = b; j-- > 0;) {
      table[i][j] = oc[i] == nc[j] ? table[i + 1][j + 1] + 1 : std::max(table[i + 1][j], table[i][j + 1]);
    }
  }
  std::vector<Part> out;
  std::size_t i = 0, j = 0;
  while (i < a || j < b) {
    if (i < a && j < b && oc[i] == nc[j]) {
      out.push_back({Part::Kind::same, o[i]});
      ++i;
      ++j;
    } else if (i < a && (j == b || table[i + 1][j] >= table[i][j + 1])) {
      out.push_back({Part::Kind::removed, o[i]});
      ++i;
    } else {
      out.push_back({Part::Kind::added, n[j]});
      ++j;
    }
  }
  return out;
}

std::vector<std::string> inserted(std::string_view oldText, std::string_view newText) {
  std::vector<std::string> out;
  for (auto& part : parts(oldText, newText)) {
    if (part.kind == Part::Kind::added) out.push_back(std::move(part.word));
  }
  return out;
}

}  // namespace tamsel::app::reports_views::WordDiff
