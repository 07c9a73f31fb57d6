#include "engine/vocabulary/word_counter.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/unistr.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/vocabulary/word_key.h"

namespace tamsel::engine::vocabulary {
namespace {

icu::UnicodeString unicodeComposed(std::string_view text) {
  const std::string nfc = composed(text);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(nfc.data(), int32_t(nfc.size())));
}

icu::UnicodeString trimmedOf(std::string_view spelling) {
  icu::UnicodeString text = unicodeComposed(spelling);
  int32_t begin = 0, end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    const int32_t previous = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(previous))) break;
    end = previous;
  }
  return icu::UnicodeString(text, begin, end - begin);
}

// A trimmed spelling's pattern (null when it did not compile) and its case folding.
struct CompiledWord {
  std::shared_ptr<const icu::RegexPattern> pattern;
  icu::UnicodeString folded;
};

// The compiled form of each spelling met. Bounded: a process that meets very many spellings starts the cache afresh rather than growing without end.
class PatternCache {
 public:
  // By the spelling as stored: a repeated count neither trims nor normalises it again.
  std::shared_ptr<const CompiledWord> get(std::string_view spelling) {
    std::lock_guard lock(mutex_);
    if (auto found = patterns_.find(spelling); found != patterns_.end()) return found->second;
    if (patterns_.size() >= kLimit) patterns_.clear();
    auto word = std::make_shared<CompiledWord>();
    const icu::UnicodeString trimmed = trimmedOf(spelling);
    if (!trimmed.isEmpty()) {
      word->pattern = compile(trimmed);
      word->folded = icu::UnicodeString(trimmed).foldCase();
    }
    patterns_.emplace(std::string(spelling), word);
    return word;
  }

 private:
  static constexpr std::size_t kLimit = 100'000;

  // The spelling as a literal, case-insensitively. The letter-or-number edges are checked around
  // each match rather than written as look-behind and look-ahead: ICU builds the case closure of
  // \p{L} for every such pattern, some 6 ms a spelling.
  static std::shared_ptr<const icu::RegexPattern> compile(const icu::UnicodeString& trimmed) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::shared_ptr<const icu::RegexPattern> pattern(
        icu::RegexPattern::compile(trimmed, UREGEX_LITERAL | UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status)) return nullptr;
    return pattern;
  }

  std::mutex mutex_;
  struct Hash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  std::unordered_map<std::string, std::shared_ptr<const CompiledWord>, Hash, std::equal_to<>> patterns_;
};

PatternCache& patternCache() {
  static auto* cache = new PatternCache();  // never destroyed: counters may run while the process leaves
  return *cache;
}

}  // namespace

struct WordCounter::Text {
  icu::UnicodeString text;
  icu::UnicodeString folded;  // full case folding: a case-insensitive match is a substring of it
};

WordCounter::WordCounter(std::string_view text)
    : text_(std::make_unique<Text>(Text{unicodeComposed(text), {}})) {
  text_->folded = icu::UnicodeString(text_->text).foldCase();
}

WordCounter::~WordCounter() = default;

std::int64_t WordCounter::count(std::string_view spelling) const {
  const auto word = patternCache().get(spelling);
  // Most words of a large vocabulary are not in a dictation: a search of the folded text rules them
  // out before a matcher is made.
  if (!word->pattern || text_->folded.indexOf(word->folded) < 0) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(word->pattern->matcher(text_->text, status));
  if (U_FAILURE(status)) return 0;
  // As "(?<![\p{L}\p{N}])spelling(?![\p{L}\p{N}])" finds them: non-overlapping matches whose
  // neighbours are neither letters nor numbers; a match that fails its edges is looked for again one
  // code point further on.
  const icu::UnicodeString& text = text_->text;
  const auto letterOrNumber = [](UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; };
  std::int64_t count = 0;
  int32_t from = 0;
  while (from <= text.length() && matcher->find(from, status) && U_SUCCESS(status)) {
    const int32_t begin = matcher->start(status), end = matcher->end(status);
    const bool before = begin > 0 && letterOrNumber(text.char32At(text.moveIndex32(begin, -1)));
    const bool after = end < text.length() && letterOrNumber(text.char32At(end));
    if (!before && !after) {
      ++count;
      from = end > begin ? end : text.moveIndex32(end, 1);
    } else {
      from = text.moveIndex32(begin, 1);
      if (from == begin) break;
    }
  }
  return count;
}

}  // namespace tamsel::engine::vocabulary
