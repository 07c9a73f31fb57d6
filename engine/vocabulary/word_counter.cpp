#include "engine/vocabulary/word_counter.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/vocabulary/word_key.h"

namespace tamsel::engine::vocabulary {
namespace {

// The pattern of a trimmed spelling; null when it did not compile. Bounded: a process that meets
// very many spellings starts the cache afresh rather than growing without end.
class PatternCache {
 public:
  std::shared_ptr<const icu::RegexPattern> get(const icu::UnicodeString& trimmed) {
    std::string key;
    trimmed.toUTF8String(key);
    std::lock_guard lock(mutex_);
    if (auto found = patterns_.find(key); found != patterns_.end()) return found->second;
    if (patterns_.size() >= kLimit) patterns_.clear();
    auto pattern = compile(trimmed);
    patterns_.emplace(std::move(key), pattern);
    return pattern;
  }

 private:
  static constexpr std::size_t kLimit = 100'000;

  static std::shared_ptr<const icu::RegexPattern> compile(const icu::UnicodeString& trimmed) {
    icu::UnicodeString source(u"(?<![\\p{L}\\p{N}])");
    for (int32_t i = 0; i < trimmed.length(); i = trimmed.moveIndex32(i, 1)) {
      const UChar32 c = trimmed.char32At(i);
      // Every ASCII character other than a letter or digit is quoted, so the spelling matches literally.
      if (c < 0x80 && !u_isalnum(c)) source.append(u'\\');
      source.append(c);
    }
    source.append(u"(?![\\p{L}\\p{N}])");
    UErrorCode status = U_ZERO_ERROR;
    UParseError where;
    std::shared_ptr<const icu::RegexPattern> pattern(icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, where, status));
    if (U_FAILURE(status)) return nullptr;
    return pattern;
  }

  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const icu::RegexPattern>> patterns_;
};

PatternCache& patternCache() {
  static auto* cache = new PatternCache();  // never destroyed: counters may run while the process leaves
  return *cache;
}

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

}  // namespace

struct WordCounter::Text {
  icu::UnicodeString text;
};

WordCounter::WordCounter(std::string_view text)
    : text_(std::make_unique<Text>(Text{unicodeComposed(text)})) {}

WordCounter::~WordCounter() = default;

std::int64_t WordCounter::count(std::string_view spelling) const {
  const icu::UnicodeString trimmed = trimmedOf(spelling);
  if (trimmed.isEmpty()) return 0;
  const auto pattern = patternCache().get(trimmed);
  if (!pattern) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text_->text, status));
  if (U_FAILURE(status)) return 0;
  std::int64_t count = 0;
  while (matcher->find(status) && U_SUCCESS(status)) ++count;
  return count;
}

}  // namespace tamsel::engine::vocabulary
