#include "player/library/library_search_text.h"

#include <algorithm>
#include <bit>
#include <map>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/base/check.h"

namespace tamsel::player {
namespace {

bool isAscii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Pieces of `text` between spaces, empty ones dropped, joined by single spaces.
std::string collapsed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char c : text) {
    if (c == ' ') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string normalizeAscii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\'') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out += alphanumeric ? c : ' ';
  }
  return collapsed(out);
}

const icu::Normalizer2& normalizer(bool compatibilityDecomposition) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = compatibilityDecomposition ? icu::Normalizer2::getNFKDInstance(status)
                                                         : icu::Normalizer2::getNFCInstance(status);
  TAMSEL_CHECK(U_SUCCESS(status) && n != nullptr, "ICU's normalisation data is missing");
  return *n;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string normalizeUnicode(std::string_view text) {
  const auto source = unicode(text);
  // Case, width and diacritics, repeated until nothing changes: a case folding may add a combining
  // mark ("İ" becomes "i" and a dot above) and a decomposition may give a capital (a squared "H").
  icu::UnicodeString stripped = source;
  for (int round = 0; round < 4; ++round) {
    icu::UnicodeString lower = stripped;
    lower.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = normalizer(true).normalize(lower, status);
    if (U_FAILURE(status)) decomposed = lower;
    icu::UnicodeString next;
    for (int32_t i = 0; i < decomposed.length();) {
      const UChar32 c = decomposed.char32At(i);
      i += U16_LENGTH(c);
      if (u_charType(c) != U_NON_SPACING_MARK) next.append(c);
    }
    if (next == stripped) break;
    stripped = std::move(next);
  }
  icu::UnicodeString kept;
  for (int32_t i = 0; i < stripped.length();) {
    const UChar32 c = stripped.char32At(i);
    i += U16_LENGTH(c);
    if (c == 0x27 || c == 0x2019) continue;  // "don't" and "dont" are one word
    const bool alphanumeric = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
    kept.append(alphanumeric ? c : UChar32{' '});
  }
  std::string out;
  kept.toUTF8String(out);
  return collapsed(out);
}

// A character's key: its one code point in composed form, or for a longer cluster a hash of it
// above the code-point range (clusters of several code points are rare in folded text).
char32_t clusterKey(const icu::UnicodeString& cluster) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString composed = normalizer(false).normalize(cluster, status);
  if (U_FAILURE(status)) composed = cluster;
  if (composed.countChar32() == 1) return static_cast<char32_t>(composed.char32At(0));
  return 0x80000000u | (static_cast<char32_t>(composed.hashCode()) & 0x7fffffffu);
}

// Calls `each` with every grapheme cluster of `text`, in order.
template <class Each>
void forEachCluster(const icu::UnicodeString& text, Each each) {
  thread_local std::unique_ptr<icu::BreakIterator> clusters = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    TAMSEL_CHECK(U_SUCCESS(status) && made, "ICU's character break data is missing");
    return made;
  }();
  clusters->setText(text);
  for (int32_t start = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
       start = end, end = clusters->next())
    if (!each(text.tempSubString(start, end - start))) return;
}

std::u32string characters(std::string_view word) {
  std::u32string out;
  if (isAscii(word)) {
    out.assign(word.begin(), word.end());
    return out;
  }
  forEachCluster(unicode(word), [&out](const icu::UnicodeString& cluster) {
    out += clusterKey(cluster);
    return true;
  });
  return out;
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    if (to > from) words.emplace_back(text, from, to - from);
    from = to + 1;
  }
  return words;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

double similarity(std::u32string_view a, std::u32string_view b, int distance) {
  const std::size_t longest = std::max(a.size(), b.size());
  return longest == 0 ? 1.0 : 1.0 - static_cast<double>(distance) / static_cast<double>(longest);
}

// The class of a character in a 64-bit set of characters (several characters share one).
std::uint64_t characterBit(char32_t c) { return std::uint64_t{1} << (c & 63); }

// The optimal-string-alignment distances of a to b and of a to b without its last character, each
// when it is at most `limit`, else limit + 1. A cell (i, j) of the table is at least |i - j|, so
// only the band of cells within `limit` of the diagonal is computed, three rows of it at a time:
// O(limit × |a|) time and O(|b|) memory. It stops early when two rows in a row are over the limit
// (each cell derives from its row, the one above or the one two above).
std::pair<int, int> boundedDistances(std::u32string_view a, std::u32string_view b, int limit) {
  const int m = static_cast<int>(a.size()), n = static_cast<int>(b.size());
  const int over = limit + 1;
  const std::pair<int, int> none{over, over};
  if (std::abs(m - n) > limit + 1) return none;
  thread_local std::vector<int> rows;
  rows.assign(3 * static_cast<std::size_t>(n + 1), over);
  int* twoAbove = rows.data();
  int* above = twoAbove + (n + 1);
  int* row = above + (n + 1);
  for (int j = 0; j <= std::min(n, limit); ++j) above[j] = j;
  bool previousOver = false;
  for (int i = 1; i <= m; ++i) {
    const int low = std::max(1, i - limit), high = std::min(n, i + limit);
    row[0] = i <= limit ? i : over;
    if (low > 1) row[low - 1] = over;
    int rowMinimum = row[0];
    for (int j = low; j <= high; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int best = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, twoAbove[j - 2] + 1);
      row[j] = std::min(best, over);
      rowMinimum = std::min(rowMinimum, row[j]);
    }
    if (high < n) row[high + 1] = over;
    const bool rowOver = rowMinimum > limit;
    if (rowOver && previousOver) return none;
    previousOver = rowOver;
    std::swap(twoAbove, above);
    std::swap(above, row);
  }
  // A column outside the last row's band was not computed there.
  return {m - n <= limit ? above[n] : over, n > 0 && m - n + 1 <= limit ? above[n - 1] : over};
}

// The best of sim(w, first |w|+1 characters of x) and sim(w, first |w| characters of x): one table
// over the longer prefix gives both, its last two columns. Only a match of at least `floor` matters
// to the caller: below it the answer may be 0.
double wordMatch(std::u32string_view w, std::u32string_view x, double floor) {
  const std::size_t m = w.size();
  const std::u32string_view longer = x.substr(0, m + 1);
  const std::size_t n = longer.size();
  const double allowed = (1.0 - floor) * static_cast<double>(std::max(m, n)) + 1e-9;
  // Bounds first: each character of w found nowhere in the prefix costs an edit, and so does each
  // character w has beyond the prefix's length.
  std::uint64_t present = 0;
  for (const char32_t c : longer) present |= characterBit(c);
  int missing = 0;
  for (const char32_t c : w) missing += (present & characterBit(c)) == 0;
  if (missing > allowed || (m > n && static_cast<double>(m - n) > allowed)) return 0;
  const int limit = static_cast<int>(std::min(allowed, static_cast<double>(std::max(m, n))));
  const auto [whole, shorter] = boundedDistances(w, longer, limit);
  double match = whole <= limit ? similarity(w, longer, whole) : 0;
  if (n > m && shorter <= limit) match = std::max(match, similarity(w, longer.substr(0, m), shorter));
  return match;
}

}  // namespace

LibrarySearch::Folded LibrarySearch::Folded::ofNormal(std::string text) {
  Folded folded;
  folded.text = std::move(text);
  folded.words = splitWords(folded.text);
  folded.characters.reserve(folded.words.size());
  for (const auto& word : folded.words) folded.characters.push_back(player::characters(word));
  std::map<std::u32string_view, std::size_t> firstSeen;
  for (std::size_t k = 0; k < folded.characters.size(); ++k) {
    const std::u32string& word = folded.characters[k];
    const auto [at, fresh] = firstSeen.emplace(word, folded.distinctWords.size());
    if (fresh) folded.distinctWords.emplace_back(k, 0);
    ++folded.distinctWords[at->second].second;
    std::uint64_t set = 0;
    for (const char32_t c : word) set |= characterBit(c);
    folded.wordCharacterSets.push_back(set);
    folded.characterSet |= set;
    folded.longestWord = std::max(folded.longestWord, word.size());
  }
  return folded;
}

LibrarySearch::Folded LibrarySearch::Folded::of(std::string_view raw) { return ofNormal(normalize(raw)); }

std::string LibrarySearch::normalize(std::string_view text) {
  return isAscii(text) ? normalizeAscii(text) : normalizeUnicode(text);
}

namespace library_search {

std::size_t characterCount(std::string_view word) { return characters(word).size(); }

std::string leadingCharacters(std::string_view word, std::size_t count) {
  if (isAscii(word)) return std::string(word.substr(0, count));
  icu::UnicodeString kept;
  forEachCluster(unicode(word), [&](const icu::UnicodeString& cluster) {
    if (count == 0) return false;
    kept += cluster;
    --count;
    return true;
  });
  std::string out;
  kept.toUTF8String(out);
  return out;
}

int distance(std::u32string_view a, std::u32string_view b) {
  // The band doubles from the length difference until the distance fits in it: cheap for texts
  // that differ little, never more than twice the whole table for those that differ in everything.
  const int longest = static_cast<int>(std::max(a.size(), b.size()));
  for (int limit = std::max<int>(1, std::abs(static_cast<int>(a.size()) - static_cast<int>(b.size())));;
       limit = std::min(longest, 2 * limit)) {
    const int found = boundedDistances(a, b, limit).first;
    if (found <= limit || limit >= longest) return std::min(found, longest);
  }
}

double score(const LibrarySearch::Folded& q, const LibrarySearch::Folded& t) {
  if (t.text == q.text) return 1.0;
  if (startsWith(t.text, q.text)) return 0.92;
  const bool everyWordPrefixes = std::ranges::all_of(q.words, [&t](const std::string& w) {
    return std::ranges::any_of(t.words, [&w](const std::string& x) { return startsWith(x, w); });
  });
  if (everyWordPrefixes) return 0.85;
  if (t.text.find(q.text) != std::string::npos) return 0.75;
  std::size_t queryCharacters = q.words.empty() ? 0 : q.words.size() - 1;  // the spaces between words
  for (const auto& word : q.characters) queryCharacters += word.size();
  if (queryCharacters < 3) return 0;

  constexpr double bar = 0.78;  // the least average word match that counts
  const double words = static_cast<double>(q.words.size());
  // What each word can reach at best, from its characters that no word of t has and its length
  // beyond t's longest word (each costs an edit): a title whose bounds miss the bar is out without
  // a table. A long pasted query is mostly decided here.
  double reachable = 0;
  for (const auto& [k, count] : q.distinctWords) {
    const std::u32string& w = q.characters[k];
    const std::size_t absent = static_cast<std::size_t>(std::popcount(q.wordCharacterSets[k] & ~t.characterSet));
    const std::size_t beyond = w.size() > t.longestWord ? w.size() - t.longestWord : 0;
    const double edits = static_cast<double>(std::max(absent, beyond));
    const double best = w.size() <= 2 ? (absent == 0 ? 1.0 : 0.0) : std::max(0.0, 1.0 - edits / static_cast<double>(w.size() + 1));
    reachable += best * static_cast<double>(count);
  }
  if (reachable < bar * words - 1e-9) return 0;
  // Each distinct word is matched once and counts as often as it comes.
  double sum = 0;
  double left = words;  // words not yet matched
  for (const auto& [k, count] : q.distinctWords) {
    const std::u32string& w = q.characters[k];
    const double times = static_cast<double>(count);
    left -= times;
    // What this word must reach for the average to still make the bar with every later word whole.
    const double floor = (bar * words - sum - left) / times - 1e-9;
    double match = 0;
    if (w.size() <= 2) {
      const std::string& word = q.words[k];
      match = std::ranges::any_of(t.words, [&word](const std::string& x) { return startsWith(x, word); }) ? 1 : 0;
    } else {
      for (const auto& x : t.characters) {
        match = std::max(match, wordMatch(w, x, floor));
        if (match >= 1) break;
      }
    }
    if (match < floor) return 0;
    sum += match * times;
  }
  const double average = sum / static_cast<double>(q.words.size());
  return average >= 0.78 ? 0.45 + 0.3 * average : 0;
}

double bestScore(const LibrarySearch::Folded& query, const std::vector<LibrarySearch::Folded>& candidates) {
  double best = 0;
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    best = std::max(best, score(query, candidate));
    if (best >= 1) break;
  }
  return best;
}

}  // namespace library_search

double LibrarySearch::score(std::string_view query, std::string_view text) {
  return library_search::score(Folded::ofNormal(std::string(query)), Folded::ofNormal(std::string(text)));
}

double LibrarySearch::score(std::string_view query, const std::vector<std::optional<std::string>>& candidates) {
  const Folded q = Folded::ofNormal(std::string(query));
  std::vector<Folded> folded;
  for (const auto& candidate : candidates)
    if (candidate) folded.push_back(Folded::of(*candidate));
  return library_search::bestScore(q, folded);
}

int LibrarySearch::distance(std::string_view a, std::string_view b) {
  return library_search::distance(player::characters(a), player::characters(b));
}

}  // namespace tamsel::player
