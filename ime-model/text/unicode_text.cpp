#include "ime-model/text/unicode_text.h"

#include <cstdio>
#include <cstdlib>

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

namespace tamsel::ime_model::unicode {
namespace {

bool isASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

[[noreturn]] void icuFailure(const char* step, UErrorCode code) {
  std::fprintf(stderr, "ICU %s: %s\n", step, u_errorName(code));
  std::abort();
}

// One character break iterator per thread: opening one costs far more than a segmentation.
UBreakIterator* characterBreaks() {
  struct Holder {
    UBreakIterator* iterator = nullptr;
    ~Holder() {
      if (iterator) ubrk_close(iterator);
    }
  };
  thread_local Holder holder;
  if (!holder.iterator) {
    UErrorCode code = U_ZERO_ERROR;
    holder.iterator = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &code);
    if (U_FAILURE(code)) icuFailure("open character break iterator", code);
  }
  return holder.iterator;
}

const icu::Normalizer2& nfcNormalizer() {
  UErrorCode code = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(code);
  if (U_FAILURE(code)) icuFailure("NFC instance", code);
  return *normalizer;
}

icu::UnicodeString unicodeString(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8String(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool hasProperty(std::string_view character, UProperty property) {
  return !character.empty() && u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), property);
}

// Appends the clusters of a piece that starts and ends at certain cluster boundaries.
void appendClustersICU(std::string_view piece, std::vector<std::string_view>& out) {
  UErrorCode code = U_ZERO_ERROR;
  UText utext = UTEXT_INITIALIZER;
  utext_openUTF8(&utext, piece.data(), static_cast<int64_t>(piece.size()), &code);
  if (U_FAILURE(code)) icuFailure("open UTF-8 text", code);
  UBreakIterator* iterator = characterBreaks();
  ubrk_setUText(iterator, &utext, &code);
  if (U_FAILURE(code)) icuFailure("set break text", code);
  int32_t start = ubrk_first(iterator);
  for (int32_t end = ubrk_next(iterator); end != UBRK_DONE; start = end, end = ubrk_next(iterator)) {
    out.push_back(piece.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  utext_close(&utext);
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view text) {
  // Between two ASCII characters there is always a cluster boundary, except inside CR LF: no rule
  // joins them (the joining classes — extenders, prepends, regional indicators, emoji — are all
  // beyond ASCII). So only the pieces around non-ASCII bytes go to ICU.
  const auto ascii = [&](std::size_t i) { return static_cast<unsigned char>(text[i]) < 0x80; };
  const auto certainBoundary = [&](std::size_t i) {  // between bytes i − 1 and i
    return i == 0 || i == text.size() || (ascii(i - 1) && ascii(i) && !(text[i - 1] == '\r' && text[i] == '\n'));
  };
  std::vector<std::string_view> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (ascii(i) && certainBoundary(i + 1)) {
      out.push_back(text.substr(i, 1));
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (!certainBoundary(end)) ++end;
    appendClustersICU(text.substr(i, end - i), out);
    i = end;
  }
  return out;
}

std::size_t graphemeCount(std::string_view text) {
  if (isASCII(text)) {
    std::size_t count = text.size();
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      if (text[i] == '\r' && text[i + 1] == '\n') --count;
    }
    return count;
  }
  return graphemes(text).size();
}

std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

char32_t firstScalar(std::string_view text) {
  if (text.empty()) return U'\uFFFD';
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int64_t i = 0;
  UChar32 c;
  U8_NEXT(bytes, i, static_cast<int64_t>(text.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool isWhitespace(std::string_view character) { return hasProperty(character, UCHAR_WHITE_SPACE); }

bool isLineBreak(std::string_view character) {
  if (character.empty()) return false;
  switch (firstScalar(character)) {
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U'\u0085':
    case U'\u2028':
    case U'\u2029':
      return true;
    default:
      return false;
  }
}

bool isNonContent(std::string_view character) {
  if (character.empty()) return false;
  for (char32_t c : scalars(character)) {
    if (u_charType(static_cast<UChar32>(c)) != U_FORMAT_CHAR) return false;
  }
  return true;
}

bool isLetter(std::string_view character) { return hasProperty(character, UCHAR_ALPHABETIC); }

bool isUpperCase(std::string_view character) {
  if (character.empty()) return false;
  auto all = scalars(character);
  if (all.size() == 1 && u_hasBinaryProperty(static_cast<UChar32>(all[0]), UCHAR_UPPERCASE)) return true;
  return uppercased(character) == character && lowercased(character) != character;
}

bool isLowerCase(std::string_view character) {
  if (character.empty()) return false;
  auto all = scalars(character);
  if (all.size() == 1 && u_hasBinaryProperty(static_cast<UChar32>(all[0]), UCHAR_LOWERCASE)) return true;
  return lowercased(character) == character && uppercased(character) != character;
}

std::string lowercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return utf8String(unicodeString(text).toLower(icu::Locale::getRoot()));
}

std::string uppercased(std::string_view text) {
  if (isASCII(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  return utf8String(unicodeString(text).toUpper(icu::Locale::getRoot()));
}

std::string nfc(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  const icu::Normalizer2& normalizer = nfcNormalizer();
  icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode code = U_ZERO_ERROR;
  if (normalizer.isNormalizedUTF8(piece, code) && U_SUCCESS(code)) return std::string(text);
  code = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  normalizer.normalizeUTF8(0, piece, sink, nullptr, code);
  if (U_FAILURE(code)) return utf8String(normalizer.normalize(unicodeString(text), code));
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isASCII(a) && isASCII(b)) return false;
  return nfc(a) == nfc(b);
}

std::int64_t utf16Length(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int64_t>(text.size());
  std::int64_t units = 0;
  int64_t i = 0;
  while (i < length) {
    if (bytes[i] < 0x80) {
      ++i;
      ++units;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    units += (c > 0xFFFF) ? 2 : 1;
  }
  return units;
}

std::u16string toUTF16(std::string_view text) {
  if (text.empty()) return {};
  icu::UnicodeString converted = unicodeString(text);
  return std::u16string(converted.getBuffer(), static_cast<std::size_t>(converted.length()));
}

std::string toUTF8(std::u16string_view text) {
  if (text.empty()) return {};
  return utf8String(icu::UnicodeString(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace tamsel::ime_model::unicode
