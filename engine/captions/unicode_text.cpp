#include "engine/captions/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <memory>

#include "platform/base/check.h"

namespace tamsel::engine::unicode {

namespace {

// Break iterators are not thread-safe: each thread keeps its own clone.
icu::BreakIterator& characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    TAMSEL_CHECK(U_SUCCESS(status), "ICU has no character break iterator");
    return made;
  }();
  return *iterator;
}

const icu::Normalizer2& nfcInstance() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* instance = icu::Normalizer2::getNFCInstance(status);
  TAMSEL_CHECK(U_SUCCESS(status) && instance, "ICU has no NFC normaliser");
  return *instance;
}

bool isASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> out;
  if (text.empty()) return out;
  if (isASCII(text)) {  // every byte is a character but CR LF, which is one: no break iterator needed
    for (std::size_t i = 0; i < text.size(); ++i) {
      const std::size_t length = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      out.push_back(text.substr(i, length));
      i += length - 1;
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  TAMSEL_CHECK(U_SUCCESS(status), "utext_openUTF8");
  auto& iterator = characterIterator();
  iterator.setText(utext, status);
  TAMSEL_CHECK(U_SUCCESS(status), "BreakIterator::setText");
  int32_t begin = iterator.first();
  for (int32_t end = iterator.next(); end != icu::BreakIterator::DONE; end = iterator.next()) {
    out.emplace_back(text.data() + begin, static_cast<std::size_t>(end - begin));
    begin = end;
  }
  utext_close(utext);
  return out;
}

int64_t graphemeCount(std::string_view text) {
  if (!isASCII(text)) return static_cast<int64_t>(graphemes(text).size());
  int64_t count = static_cast<int64_t>(text.size());
  for (std::size_t i = 0; i + 1 < text.size(); ++i) count -= text[i] == '\r' && text[i + 1] == '\n';
  return count;
}

void forEachScalar(std::string_view text, const std::function<void(char32_t, std::string_view)>& visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t begin = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    visit(static_cast<char32_t>(c), text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin)));
  }
}

std::string nfc(std::string_view text) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  nfcInstance().normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
  TAMSEL_CHECK(U_SUCCESS(status), "NFC normalisation");
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) { return a == b || nfc(a) == nfc(b); }

}  // namespace tamsel::engine::unicode
