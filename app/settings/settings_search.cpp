#include "app/settings/settings_search.h"

#include <algorithm>
#include <array>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/settings/text_fold.h"

namespace tamsel::app::SettingsSearch {
namespace {

constexpr std::array<std::string_view, 35> fillerWords = {
    "a",    "an",   "the",  "to",   "of",    "in",     "on",   "for",  "and", "or",   "my",   "i",
    "do",   "does", "how",  "can",  "is",    "it",     "what", "where", "with", "this", "that", "me",
    "you",  "your", "please", "tamsel", "want", "change", "set", "turn", "open", "find", "show"};

struct Synonym {
  std::string_view word;
  std::string_view alsoAs;
};
constexpr std::array<Synonym, 6> synonyms = {{{"licence", "license"},
                                              {"license", "licence"},
                                              {"mic", "microphone"},
                                              {"microphone", "mic"},
                                              {"colour", "color"},
                                              {"color", "colour"}}};

bool isJoiner(UChar32 c) { return c == '.' || c == '-' || c == '\''; }

// "microphones" → "microphone"; "class", "bus" and "is" stay.
std::string singular(std::string token) {
  if (characterCount(token) >= 4 && token.ends_with('s') && !token.ends_with("ss")) token.pop_back();
  return token;
}

std::vector<std::string> singularTokens(std::string_view text) {
  std::vector<std::string> out = tokens(text);
  for (std::string& token : out) token = singular(std::move(token));
  return out;
}

std::string_view withoutQuestionMark(std::string_view text) {
  if (text.starts_with('?')) text.remove_prefix(1);
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

struct ItemTokens {
  std::vector<std::string> title, keywords, text;
  std::string titlePhrase;  // the title's tokens as written, joined with spaces
};

// A section's keywords and title, tokenised once: every item of the section is searched by them.
const std::vector<std::string>& sectionTokens(SettingsSectionID section) {
  static const auto all = [] {
    std::array<std::vector<std::string>, allSettingsSections.size()> out;
    for (SettingsSectionID s : allSettingsSections) {
      auto& tokens = out[static_cast<std::size_t>(s)];
      for (std::string_view keyword : app::keywords(s))
        for (std::string& token : singularTokens(keyword)) tokens.push_back(std::move(token));
      for (std::string& token : singularTokens(title(s))) tokens.push_back(std::move(token));
    }
    return out;
  }();
  return all[static_cast<std::size_t>(section)];
}

ItemTokens tokensOf(const SettingsItem& item) {
  ItemTokens out;
  out.title = singularTokens(item.title);
  out.titlePhrase = joined(tokens(item.title));
  auto addKeywords = [&](std::string_view words) {
    for (std::string& token : singularTokens(words)) out.keywords.push_back(std::move(token));
  };
  for (const std::string& keyword : item.keywords) addKeywords(keyword);
  const auto& shared = sectionTokens(item.section);
  out.keywords.insert(out.keywords.end(), shared.begin(), shared.end());
  std::string text = item.detail.value_or("");
  if (item.body) text += (item.detail ? " " : "") + *item.body;
  out.text = singularTokens(text);
  return out;
}

bool anyStartsWith(const std::vector<std::string>& tokens, std::string_view prefix) {
  return std::ranges::any_of(tokens, [&](const std::string& token) { return token.starts_with(prefix); });
}

int tier(const ItemTokens& item, std::string_view variant) {
  if (std::ranges::find(item.title, variant) != item.title.end()) return 100;
  if (anyStartsWith(item.title, variant)) return 80;
  if (anyStartsWith(item.keywords, variant)) return 45;
  if (characterCount(variant) >= 3 && anyStartsWith(item.text, variant)) return 20;
  return 0;
}

}  // namespace

std::string fold(std::string_view text) { return foldText(text, FoldWidth::ignore); }

std::vector<std::string> tokens(std::string_view text) {
  const std::string folded = fold(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(folded.data());
  const auto size = static_cast<int32_t>(folded.size());
  std::vector<std::string> out;
  std::string piece;
  auto finish = [&] {
    const auto first = piece.find_first_not_of(".-'");
    if (first != std::string::npos) out.push_back(piece.substr(first, piece.find_last_not_of(".-'") - first + 1));
    piece.clear();
  };
  for (int32_t at = 0; at < size;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, size, c);
    const auto category = c < 0 ? 0 : U_GET_GC_MASK(c);
    // A spacing mark belongs to the letter before it (Devanagari vowel signs).
    const bool inWord = (category & (U_GC_L_MASK | U_GC_N_MASK)) || isJoiner(c) || ((category & U_GC_M_MASK) && !piece.empty());
    if (inWord)
      piece.append(folded, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
    else
      finish();
  }
  finish();
  return out;
}

std::int64_t letterCount(std::string_view text) {
  std::int64_t count = 0;
  for (const std::string& token : tokens(withoutQuestionMark(text))) count += static_cast<std::int64_t>(characterCount(token));
  return count;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> all = tokens(withoutQuestionMark(text));
  std::vector<std::string> kept;
  for (const std::string& token : all)
    if (std::ranges::find(fillerWords, token) == fillerWords.end()) kept.push_back(token);
  return kept.empty() ? all : kept;
}

std::map<std::string, std::int64_t, std::less<>> scores(std::string_view query, const std::vector<SettingsItem>& items) {
  std::map<std::string, std::int64_t, std::less<>> out;
  const std::vector<std::string> queryWords = words(query);
  if (queryWords.empty()) return out;
  const std::string phrase = joined(queryWords);
  // 0.6 of the words, rounded up, in integers (5 × 0.6 is a hair above 3 in doubles).
  const std::size_t need = std::max<std::size_t>(1, (queryWords.size() * 3 + 4) / 5);

  std::vector<std::vector<std::string>> variants;
  for (const std::string& word : queryWords) {
    std::vector<std::string>& forms = variants.emplace_back();
    forms.push_back(singular(word));
    for (const Synonym& synonym : synonyms)
      if (synonym.word == word) forms.push_back(singular(std::string(synonym.alsoAs)));
  }

  for (const SettingsItem& item : items) {
    const ItemTokens itemTokens = tokensOf(item);
    std::size_t matched = 0;
    std::int64_t total = 0;
    for (const std::vector<std::string>& forms : variants) {
      int best = 0;
      for (const std::string& form : forms) best = std::max(best, tier(itemTokens, form));
      if (best > 0) {
        ++matched;
        total += best;
      }
    }
    if (matched < need) continue;
    std::int64_t score = static_cast<std::int64_t>(matched) * 1000 + total;
    if (itemTokens.titlePhrase.starts_with(phrase)) score += 60;
    out[item.id] = score;
  }
  return out;
}

}  // namespace tamsel::app::SettingsSearch

namespace tamsel::app::SettingsHighlight {
namespace {

// The byte offset of the `index`-th character (as characterCount counts them) of `text`.
std::size_t characterOffset(std::string_view text, std::size_t index) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  std::size_t seen = 0;
  for (int32_t at = 0; at < size;) {
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(bytes, at, size, c);
    if (c >= 0 && (U_GET_GC_MASK(c) & U_GC_M_MASK)) continue;
    if (seen++ == index) return static_cast<std::size_t>(start);
  }
  return text.size();
}

}  // namespace

Highlighted text(std::string_view source, const std::vector<std::string>& words) {
  Highlighted out{std::string(source), {}};
  const FoldedText folded = FoldedText::of(source, FoldWidth::ignore);
  for (const std::string& word : words) {
    const std::string needle = foldText(word, FoldWidth::ignore);
    if (needle.empty()) continue;
    for (auto at = folded.text.find(needle); at != std::string::npos; at = folded.text.find(needle, at + needle.size())) {
      auto [begin, end] = folded.sourceRange(at, needle.size());
      if (begin < end) out.ranges.push_back({begin, end});
    }
  }
  return out;
}

std::string snippet(std::string_view source, const std::vector<std::string>& words, std::int64_t lead) {
  auto word = std::ranges::find_if(words, [](const std::string& w) { return !w.empty(); });
  if (word == words.end()) return std::string(source);
  const FoldedText folded = FoldedText::of(source, FoldWidth::keep);
  const std::string needle = foldText(*word, FoldWidth::keep);
  const auto at = needle.empty() ? std::string::npos : folded.text.find(needle);
  if (at == std::string::npos) return std::string(source);
  const auto position = static_cast<std::int64_t>(characterCount(source.substr(0, folded.origin[at])));
  if (position <= lead + 20) return std::string(source);
  return "…" + std::string(source.substr(characterOffset(source, static_cast<std::size_t>(position - std::max<std::int64_t>(lead, 0)))));
}

}  // namespace tamsel::app::SettingsHighlight
