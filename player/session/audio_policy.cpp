#include "player/session/audio_policy.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tamsel::player {
namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString lowered(icu::UnicodeString text) {
  text.toLower(icu::Locale::getRoot());
  return text;
}

std::string lower(std::string_view text) { return utf8(lowered(unicode(text))); }

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  std::int32_t start = 0;
  std::int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const std::int32_t before = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(before))) break;
    end = before;
  }
  return text.tempSubStringBetween(start, end);
}

// ISO 639-2 bibliographic codes, which the locale data knows only in their terminology form.
constexpr std::pair<std::string_view, std::string_view> kBibliographic[] = {
    {"fre", "fr"}, {"ger", "de"}, {"dut", "nl"}, {"chi", "zh"}, {"cze", "cs"}, {"gre", "el"}, {"per", "fa"},
    {"rum", "ro"}, {"slo", "sk"}, {"alb", "sq"}, {"arm", "hy"}, {"baq", "eu"}, {"bur", "my"}, {"geo", "ka"},
    {"ice", "is"}, {"mac", "mk"}, {"mao", "mi"}, {"may", "ms"}, {"tib", "bo"}, {"wel", "cy"}};

constexpr std::pair<std::string_view, std::string_view> kCountryAliases[] = {
    {"united states of america", "US"}, {"usa", "US"}, {"uk", "GB"}, {"south korea", "KR"}, {"korea", "KR"}};

// What the policy looks up in the locale data, read once.
struct LocaleTables {
  std::unordered_set<std::string> twoLetter;
  std::unordered_map<std::string, std::string> threeToTwo;
  // Lower-cased English name and the code's two-letter form (or the code), in the data's order.
  std::vector<std::pair<std::string, std::string>> languageNames;
  // Lower-cased English name and region code, in the data's order.
  std::vector<std::pair<std::string, std::string>> regionNames;
};

LocaleTables readLocaleTables() {
  LocaleTables tables;
  const icu::Locale& english = icu::Locale::getEnglish();
  std::vector<std::string> codes;
  for (const char* const* code = uloc_getISOLanguages(); *code != nullptr; ++code) codes.emplace_back(*code);
  for (const std::string& code : codes) {
    if (code.size() != 2) continue;
    tables.twoLetter.insert(code);
    const std::string three = uloc_getISO3Language(code.c_str());
    if (!three.empty()) tables.threeToTwo.emplace(three, code);
  }
  for (const std::string& code : codes) {
    icu::UnicodeString display;
    icu::Locale(code.c_str()).getDisplayLanguage(english, display);
    const auto two = tables.threeToTwo.find(code);
    tables.languageNames.emplace_back(utf8(lowered(display)), two != tables.threeToTwo.end() ? two->second : code);
  }
  for (const char* const* region = uloc_getISOCountries(); *region != nullptr; ++region) {
    icu::UnicodeString display;
    icu::Locale("", *region).getDisplayCountry(english, display);
    tables.regionNames.emplace_back(utf8(lowered(display)), *region);
  }
  return tables;
}

const LocaleTables& localeTables() {
  static const LocaleTables tables = readLocaleTables();
  return tables;
}

// The first non-empty piece of text split at the separator, or the text itself when there is none.
std::string_view firstPiece(std::string_view text, char separator) {
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    if (end > start) return text.substr(start, end - start);
    start = end + 1;
  }
  return text;
}

bool isDubbed(const AudioCandidate& candidate) {
  return candidate.isDub || AudioPolicy::has(candidate.title, AudioPolicy::dubWords);
}

template <typename Predicate>
const AudioCandidate* first(std::span<const AudioCandidate> candidates, Predicate predicate) {
  const auto found = std::find_if(candidates.begin(), candidates.end(), predicate);
  return found == candidates.end() ? nullptr : &*found;
}

const AudioCandidate* firstUndubbedOf(std::span<const AudioCandidate> candidates, std::string_view language) {
  return first(candidates, [&](const auto& c) { return !isDubbed(c) && AudioPolicy::same(c.language, language); });
}

}  // namespace

std::string_view name(AudioPreference preference) {
  return preference == AudioPreference::original ? "original" : "myLanguages";
}

std::optional<AudioPreference> parseAudioPreference(std::string_view text) {
  if (text == "original") return AudioPreference::original;
  if (text == "myLanguages") return AudioPreference::myLanguages;
  return std::nullopt;
}

std::optional<AudioCandidate> AudioCandidate::fromStream(const JellyfinMediaStream& stream) {
  if (stream.type != "Audio" || stream.isExternal == true || !stream.index) return std::nullopt;
  const std::optional<std::string> title = stream.title ? stream.title : stream.displayTitle;
  const bool description = AudioPolicy::isDescription(title);
  return AudioCandidate{.index = static_cast<int>(*stream.index),
                        .language = stream.language,
                        .title = title,
                        .isOriginal = stream.isOriginal == true,
                        .isDub = false,
                        .isDescription = description,
                        .isCommentary = AudioPolicy::isCommentary(title) || description,
                        .isDefault = stream.isDefault == true};
}

AudioCandidate AudioCandidate::fromInfo(const StreamInfo& info) {
  return AudioCandidate{.index = info.index,
                        .language = info.language,
                        .title = info.title,
                        .isOriginal = info.isOriginal,
                        .isDub = info.isDub,
                        .isDescription = info.isAudioDescription,
                        .isCommentary = info.isCommentary,
                        .isDefault = info.isDefault};
}

namespace AudioPolicy {

std::optional<std::string> normalize(std::string_view tag) {
  const std::string t = utf8(lowered(trimmed(unicode(tag))));
  if (t.empty() || t == "und" || t == "mul" || t == "zxx") return std::nullopt;
  for (const auto& [code, base] : kBibliographic) {
    if (t == code) return std::string(base);
  }
  const std::string base(firstPiece(firstPiece(t, '-'), '_'));
  const LocaleTables& tables = localeTables();
  if (tables.twoLetter.contains(base)) return base;
  if (const auto two = tables.threeToTwo.find(base); two != tables.threeToTwo.end()) return two->second;
  for (const auto& [englishName, code] : tables.languageNames) {
    if (englishName == t) return code;
  }
  return base;
}

bool same(const std::optional<std::string>& a, std::string_view b) {
  if (!a) return false;
  const auto left = normalize(*a);
  const auto right = normalize(b);
  return left && right && *left == *right;
}

bool has(const std::optional<std::string>& title, std::span<const std::string_view> words) {
  if (!title) return false;
  icu::UnicodeString t = lowered(unicode(*title));
  t.findAndReplace(u"-", u" ").findAndReplace(u"_", u" ");
  std::unordered_set<std::string> tokens;
  icu::UnicodeString run;
  const auto endRun = [&] {
    if (!run.isEmpty()) tokens.insert(utf8(run));
    run.remove();
  };
  for (std::int32_t at = 0; at < t.length(); at = t.moveIndex32(at, 1)) {
    const UChar32 c = t.char32At(at);
    // A combining mark belongs to the letter before it ("o" and U+0301 are one letter).
    const bool mark = (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0 && !run.isEmpty();
    if (u_isalpha(c) || c == '.' || mark) {
      run.append(c);
    } else {
      endRun();
    }
  }
  endRun();
  const std::string text = utf8(t);
  for (const std::string_view word : words) {
    const bool found = word.find(' ') != std::string_view::npos ? text.find(word) != std::string::npos
                                                                : tokens.contains(std::string(word));
    if (found) return true;
  }
  return false;
}

bool isCommentary(const std::optional<std::string>& title) { return has(title, commentaryWords); }
bool isDescription(const std::optional<std::string>& title) { return has(title, descriptionWords); }

std::optional<std::string> likelyLanguage(std::string_view country) {
  const std::string c = lower(country);
  std::string region;
  for (const auto& [alias, code] : kCountryAliases) {
    if (c == alias) region = code;
  }
  if (region.empty()) {
    for (const auto& [englishName, code] : localeTables().regionNames) {
      if (englishName == c) {
        region = code;
        break;
      }
    }
  }
  if (region.empty()) return std::nullopt;
  icu::Locale locale("und", region.c_str());
  UErrorCode status = U_ZERO_ERROR;
  locale.addLikelySubtags(status);
  const std::string language = locale.getLanguage();
  if (U_FAILURE(status) || language.empty() || language == "und") return std::nullopt;
  return language;
}

std::optional<Pick> original(std::span<const AudioCandidate> candidates, const std::optional<std::string>& known,
                             const std::optional<std::string>& originalLanguage,
                             const std::optional<std::vector<std::string>>& productionLocations) {
  if (known) {
    const AudioCandidate* found = firstUndubbedOf(candidates, *known);
    if (!found) found = first(candidates, [&](const auto& c) { return same(c.language, *known); });
    if (found) return Pick{found->index, "TMDB original_language " + *known};
  }
  if (const auto* found = first(candidates, [](const auto& c) { return c.isOriginal; })) {
    return Pick{found->index, "flagged original"};
  }
  if (const auto* found = first(candidates, [](const auto& c) { return !isDubbed(c) && has(c.title, originalWords); })) {
    return Pick{found->index, "titled original (" + found->title.value_or("") + ")"};
  }
  if (const auto code = originalLanguage ? normalize(*originalLanguage) : std::nullopt) {
    if (const auto* found = firstUndubbedOf(candidates, *code)) {
      return Pick{found->index, "server OriginalLanguage " + *code};
    }
  }
  if (productionLocations && !productionLocations->empty()) {
    const std::string& country = productionLocations->front();
    if (const auto language = likelyLanguage(country)) {
      if (const auto* found = firstUndubbedOf(candidates, *language)) {
        return Pick{found->index, "production country " + country + " → " + *language};
      }
    }
  }
  std::vector<const AudioCandidate*> undubbed;
  for (const auto& c : candidates) {
    if (!isDubbed(c)) undubbed.push_back(&c);
  }
  if (!undubbed.empty() && undubbed.size() < candidates.size()) {
    const auto code = [](const AudioCandidate* c) {
      return c->language ? normalize(*c->language).value_or("") : std::string();
    };
    const std::string language = code(undubbed.front());
    if (std::all_of(undubbed.begin(), undubbed.end(), [&](const auto* c) { return code(c) == language; })) {
      return Pick{undubbed.front()->index, "the only undubbed language"};
    }
  }
  return std::nullopt;
}

std::optional<Pick> pick(std::span<const AudioCandidate> candidates, const std::optional<std::string>& remembered,
                         AudioPreference preference, std::span<const std::string> myLanguages,
                         const std::optional<std::string>& originalLanguage,
                         const std::optional<std::vector<std::string>>& productionLocations,
                         std::optional<int> fallback, const std::optional<std::string>& knownOriginal) {
  std::vector<AudioCandidate> usable;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(usable),
               [](const auto& c) { return !c.isCommentary; });
  if (usable.empty()) {
    if (fallback) return Pick{*fallback, "server default (no usable track)"};
    return std::nullopt;
  }
  const bool fallbackValid =
      fallback && std::any_of(usable.begin(), usable.end(), [&](const auto& c) { return c.index == *fallback; });
  const auto firstOf = [&](std::string_view language) {
    return first(usable, [&](const auto& c) { return same(c.language, language); });
  };
  if (remembered) {
    if (const auto* found = firstOf(*remembered)) return Pick{found->index, "remembered " + *remembered};
  }
  if (preference == AudioPreference::original) {
    if (auto chosen = original(usable, knownOriginal, originalLanguage, productionLocations)) return chosen;
  } else {
    for (const std::string& language : myLanguages) {
      if (const auto* found = firstOf(language)) return Pick{found->index, "my language " + language};
    }
    if (auto chosen = original(usable, knownOriginal, originalLanguage, productionLocations)) {
      return Pick{chosen->index, "none of my languages; " + chosen->reason};
    }
  }
  if (fallbackValid) return Pick{*fallback, "server default"};
  const auto* chosen = first(usable, [](const auto& c) { return c.isDefault; });
  return Pick{(chosen ? chosen : &usable.front())->index, "container default"};
}

}  // namespace AudioPolicy
}  // namespace tamsel::player
