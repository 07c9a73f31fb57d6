// The lane text's sync: header spans, restart spaces and the incremental rendering of token bytes.
#include "engine/streaming/lane_text.h"

#include <algorithm>
#include <regex>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engine/streaming/asr_language.h"
#include "engine/tokenizer/utf8_decoder.h"

namespace tamsel::engine {
namespace {

std::string textOf(std::span<const int32_t> tokens, const TokenBytes& tokenBytes) {
  std::vector<uint8_t> bytes;
  for (int32_t id : tokens)
    if (auto found = tokenBytes.find(id); found != tokenBytes.end())
      bytes.insert(bytes.end(), found->second.begin(), found->second.end());
  return UTF8Decoder::heldBack(bytes);
}

// Scripts written without spaces between words.
bool unspaced(UChar32 c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF) ||
         (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

// The scalars of the first or the last user-perceived character of a text.
std::vector<UChar32> edgeCharacter(std::string_view text, bool last) {
  const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  int32_t begin = 0, end = s.length();
  if (U_SUCCESS(status) && it) {
    it->setText(s);
    if (last) {
      end = it->last();
      begin = it->previous();
    } else {
      begin = it->first();
      end = it->next();
    }
    if (begin == icu::BreakIterator::DONE || end == icu::BreakIterator::DONE) return {};
  }
  std::vector<UChar32> scalars;
  for (int32_t i = begin; i < end;) {
    const UChar32 c = s.char32At(i);
    scalars.push_back(c);
    i += U16_LENGTH(c);
  }
  return scalars;
}

bool isNumber(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

}  // namespace

std::vector<std::pair<int64_t, int64_t>> reopenedHeaders(std::span<const int32_t> tokens, bool prefixOpensHeader,
                                                         const TokenBytes& tokenBytes) {
  static const std::regex header(R"(^(\s*language\s+[A-Za-z_]+)+\s*$)");
  const int64_t count = int64_t(tokens.size());
  int64_t exempt = -1;
  if (prefixOpensHeader) {
    if (count >= 2 && tokens[1] == ASRLanguage::transcriptMarkerToken) exempt = 1;
  } else if (count >= 1 && tokens[0] == ASRLanguage::headerWordToken) {
    const auto marker = std::find(tokens.begin(), tokens.end(), ASRLanguage::transcriptMarkerToken);
    if (marker != tokens.end()) exempt = marker - tokens.begin();
  }
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (int64_t j = 0; j < count; ++j) {
    if (tokens[size_t(j)] != ASRLanguage::transcriptMarkerToken || j == exempt) continue;
    int64_t start = j;
    // A header holds no marker of its own: the look-back ends at the previous one, so a header never
    // swallows the text after an earlier header.
    for (int64_t i = j - 1; i >= std::max<int64_t>(0, j - 12) && tokens[size_t(i)] != ASRLanguage::transcriptMarkerToken; --i)
      if (tokens[size_t(i)] == ASRLanguage::headerWordToken &&
          std::regex_match(textOf(tokens.subspan(size_t(i), size_t(j - i)), tokenBytes), header))
        start = i;
    spans.emplace_back(start, j);
  }
  return spans;
}

bool restartNeedsSpace(std::string_view previous, std::string_view next) {
  if (previous.empty() || next.empty()) return false;
  const auto a = edgeCharacter(previous, true), b = edgeCharacter(next, false);
  if (a.empty() || b.empty()) return false;
  if (u_isUWhiteSpace(a.front()) || u_isUWhiteSpace(b.front())) return false;
  if (std::ranges::any_of(a, unspaced) || std::ranges::any_of(b, unspaced)) return false;
  const UChar32 first = b.front(), lastChar = a.front();
  if (!u_isalpha(first) && !isNumber(first)) return false;
  const bool upper = u_isUUppercase(first);
  if (a.size() == 1 && std::u32string_view(U".?!\u2026,;:").find(char32_t(lastChar)) != std::u32string_view::npos)
    return true;
  return (u_isalpha(lastChar) || isNumber(lastChar)) && upper;
}

std::pair<std::string, std::string> dictationText(std::string_view transcript, std::string_view finalized) {
  auto stripped = [](std::string_view text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    int32_t i = 0;
    while (i < s.length() && u_isUWhiteSpace(s.char32At(i))) i += U16_LENGTH(s.char32At(i));
    std::string out;
    s.tempSubString(i).toUTF8String(out);
    return out;
  };
  return {stripped(transcript), stripped(finalized)};
}

void LaneText::sync(std::span<const int32_t> tokens, std::span<const int64_t> restartStarts,
                    const TokenBytes& tokenBytes) {
  const int64_t count = int64_t(tokens.size());
  int64_t j = 0;
  while (j < count && j < int64_t(lastTokens.size()) && lastTokens[size_t(j)] == tokens[size_t(j)]) ++j;
  const auto spans = writesHeader ? reopenedHeaders(tokens, prefixOpensHeader, tokenBytes)
                                  : std::vector<std::pair<int64_t, int64_t>>{};
  // A header the common prefix cuts is rendered again whole, and so is one hidden last time whose
  // closing marker has been rewound away (its tokens now show).
  const auto cutAt = [&](const std::vector<std::pair<int64_t, int64_t>>& list) {
    for (const auto& [start, end] : list)
      if (end >= j) {
        j = std::min(j, start);
        return;
      }
  };
  cutAt(spans);
  if (writesHeader) cutAt(reopenedHeaders(lastTokens, prefixOpensHeader, tokenBytes));
  if (int64_t(byteEnds.size()) > j) {
    byteEnds.resize(size_t(j));
    finalizedByteBound = -1;
  }
  allBytes.resize(byteEnds.empty() ? 0 : size_t(byteEnds.back()));
  std::vector<int64_t> restarts;
  for (int64_t r : restartStarts)
    if (r >= 1 && r < count) restarts.push_back(r);
  for (const auto& [start, end] : spans)
    if (end + 1 < count) restarts.push_back(end + 1);
  bool pendingSpace = false;
  for (int64_t n = int64_t(byteEnds.size()); n < count; ++n) {
    if (std::ranges::find(restarts, n) != restarts.end()) pendingSpace = true;
    const bool hidden = std::ranges::any_of(spans, [&](const auto& s) { return s.first <= n && n <= s.second; });
    if (!hidden) {
      const auto found = tokenBytes.find(tokens[size_t(n)]);
      if (found != tokenBytes.end() && !found->second.empty()) {
        if (pendingSpace) {
          const size_t tail = std::min<size_t>(allBytes.size(), 8);
          const std::string before = UTF8Decoder::replacing(std::span(allBytes).last(tail));
          const std::string after = UTF8Decoder::replacing(found->second);
          if (restartNeedsSpace(before, after)) allBytes.push_back(' ');
        }
        allBytes.insert(allBytes.end(), found->second.begin(), found->second.end());
        pendingSpace = false;
      }
    }
    byteEnds.push_back(int64_t(allBytes.size()));
  }
  lastTokens.assign(tokens.begin(), tokens.end());
}

}  // namespace tamsel::engine
