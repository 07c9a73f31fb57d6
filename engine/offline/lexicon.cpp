#include "engine/offline/lexicon.h"

#include <algorithm>
#include <limits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/base/file.h"
#include "engine/resources/resource_roots.h"

namespace tamsel::engine {

namespace {

constexpr size_t expectedEntries = 140000;

bool isUTF8(std::string_view text) {
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Splits at `separator`, dropping empty pieces.
template <typename Each>
void forEachPiece(std::string_view text, char separator, Each each) {
  while (!text.empty()) {
    const size_t at = text.find(separator);
    const std::string_view piece = text.substr(0, at);
    if (!piece.empty()) each(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

Lexicon::Lexicon(std::string_view text) {
  pronunciations_.reserve(expectedEntries);
  std::vector<std::string> all;
  all.reserve(expectedEntries);
  std::vector<std::string_view> fields;
  forEachPiece(text, '\n', [&](std::string_view line) {
    if (line.starts_with(";;;")) return;
    fields.clear();
    forEachPiece(line, ' ', [&](std::string_view field) { fields.push_back(field); });
    if (fields.size() < 2) return;
    std::string_view spelling = fields[0];
    if (spelling.ends_with(')'))
      if (const size_t open = spelling.find('('); open != std::string_view::npos) spelling = spelling.substr(0, open);
    std::string pronunciation;
    for (size_t i = 1; i < fields.size(); ++i) {
      if (i > 1) pronunciation += ' ';
      for (char c : fields[i])
        if (c < '0' || c > '9') pronunciation += c;
    }
    all.push_back(pronunciation);
    pronunciations_[std::string(spelling)].push_back(std::move(pronunciation));
  });
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  sortedPhones_ = std::move(all);
}

std::expected<std::shared_ptr<const Lexicon>, LexiconError> Lexicon::load(const std::filesystem::path& url) {
  auto bytes = platform::readFileBytes(url, platform::file_limits::table);
  if (!bytes) return std::unexpected(LexiconError{LexiconError::Kind::read, bytes.error().description()});
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!isUTF8(text)) return std::unexpected(LexiconError{LexiconError::Kind::notUTF8, url.string() + ": not UTF-8 text"});
  return std::shared_ptr<const Lexicon>(new Lexicon(text));
}

std::expected<std::shared_ptr<const Lexicon>, LexiconError> Lexicon::bundled(
    const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ignored;
    if (std::filesystem::exists(candidate, ignored)) return load(candidate);
  }
  return std::unexpected(LexiconError{LexiconError::Kind::missingResource, "cmudict.dict missing from bundle"});
}

std::expected<std::shared_ptr<const Lexicon>, LexiconError> Lexicon::bundled() {
  std::vector<std::filesystem::path> candidates;
  for (const auto& root : resourceRoots()) candidates.push_back(root / resourceName);
  candidates.emplace_back(debianDictionary);
  return bundled(candidates);
}

std::string Lexicon::normalize(std::string_view word) {
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  text.toLower(icu::Locale::getRoot());
  icu::UnicodeString kept;
  bool afterLetter = false;
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (c == '\'' || c == 0x2019) {
      kept.append(static_cast<UChar32>('\''));
      afterLetter = false;
    } else if (u_isalpha(c) || (afterLetter && (U_GET_GC_MASK(c) & U_GC_M_MASK))) {
      // A combining mark stays with the letter it belongs to, as one character.
      kept.append(c);
      afterLetter = true;
    } else {
      afterLetter = false;
    }
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::optional<bool> Lexicon::hasStrictLongerDescendant(std::string_view spelling) const {
  auto found = pronunciations_.find(std::string(spelling));
  if (found == pronunciations_.end()) return std::nullopt;
  for (const std::string& p : found->second) {
    const std::string key = p + " ";
    auto next = std::lower_bound(sortedPhones_.begin(), sortedPhones_.end(), key);
    if (next != sortedPhones_.end() && next->starts_with(key)) return true;
  }
  return false;
}

}  // namespace tamsel::engine
