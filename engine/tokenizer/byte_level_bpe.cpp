#include "engine/tokenizer/byte_level_bpe.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/base/file.h"
#include "platform/base/check.h"
#include "engine/tokenizer/byte_level_alphabet.h"
#include "engine/tokenizer/tokenizer_json.h"
#include "platform/os/json.h"

namespace tamsel::engine {

struct ByteLevelBPE::Pattern {
  std::unique_ptr<icu::RegexPattern> regex;  // matchers made from it are per call: thread safe
  const icu::Normalizer2* nfc;               // owned by ICU
};

namespace {

std::unexpected<TokenizerError> failure(TokenizerError::Kind kind, std::string message) {
  return std::unexpected(TokenizerError{kind, std::move(message)});
}

std::string_view asText(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool isUTF8(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::size_t utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4; }

}  // namespace

std::expected<ByteLevelBPE, TokenizerError> ByteLevelBPE::load(const std::filesystem::path& directory) {
  using Kind = TokenizerError::Kind;
  ByteLevelBPE tokenizer;
  std::error_code missing;
  const bool oneFile = !std::filesystem::exists(directory / "vocab.json", missing) &&
                       std::filesystem::exists(directory / "tokenizer.json", missing);
  if (oneFile) {
    auto read = readTokenizerJSON(directory / "tokenizer.json");
    if (!read) return failure(Kind::vocabularyFormat, (directory / "tokenizer.json").string() + ": " + read.error());
    for (auto& [token, id] : read->vocab) tokenizer.vocab.emplace(token, id);
    for (auto& merge : read->merges) {
      const auto rank = static_cast<std::int64_t>(tokenizer.ranks.size());  // as merges.txt's lines are ranked
      tokenizer.ranks.insert_or_assign(std::move(merge), rank);
    }
    return std::move(tokenizer).compile();
  }

  auto vocabBytes = platform::readFileBytes(directory / "vocab.json", platform::file_limits::table);
  if (!vocabBytes) return failure(Kind::readFile, vocabBytes.error().description());
  auto json = platform::parseJSON(asText(*vocabBytes));
  if (!json) return failure(Kind::vocabularyFormat, "vocab.json: " + json.error().description());
  if (!json->is_object()) return failure(Kind::vocabularyFormat, "vocab.json: the top level is not an object");
  tokenizer.vocab.reserve(json->size());
  for (auto entry = json->cbegin(); entry != json->cend(); ++entry) {
    const std::string& token = entry.key();
    const nlohmann::json& value = entry.value();
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                          : value.is_number_integer() &&
                                value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                                value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) {
      return failure(Kind::vocabularyFormat, "vocab.json: the id of \"" + token + "\" is not a 32-bit integer");
    }
    tokenizer.vocab.emplace(token, static_cast<std::int32_t>(value.get<std::int64_t>()));
  }

  auto mergeBytes = platform::readFileBytes(directory / "merges.txt", platform::file_limits::table);
  if (!mergeBytes) return failure(Kind::readFile, mergeBytes.error().description());
  const std::string_view merges = asText(*mergeBytes);
  if (!isUTF8(merges)) return failure(Kind::mergesFormat, "merges.txt: not UTF-8 text");
  for (std::size_t start = 0; start < merges.size();) {
    std::size_t end = merges.find('\n', start);
    if (end == std::string_view::npos) end = merges.size();
    const std::string_view line = merges.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line.starts_with("#version")) continue;
    // The rank is the table's size when the line is read (a repeated line keeps its place).
    const auto rank = static_cast<std::int64_t>(tokenizer.ranks.size());
    tokenizer.ranks.insert_or_assign(std::string(line), rank);
  }
  return std::move(tokenizer).compile();
}

std::expected<ByteLevelBPE, TokenizerError> ByteLevelBPE::compile() && {
  using Kind = TokenizerError::Kind;
  ByteLevelBPE& tokenizer = *this;
  const auto& alphabet = byteLevelAlphabet();
  for (std::size_t b = 0; b < 256; ++b) {
    icu::UnicodeString(static_cast<UChar32>(alphabet.encode[b])).toUTF8String(tokenizer.byteEncoder[b]);
  }

  auto compiled = std::make_shared<Pattern>();
  UErrorCode status = U_ZERO_ERROR;
  UParseError where{};
  const icu::UnicodeString source(false, pattern.data(), static_cast<std::int32_t>(pattern.size()));
  compiled->regex.reset(icu::RegexPattern::compile(source, 0, where, status));
  if (U_FAILURE(status)) {
    return failure(Kind::pattern, std::string("compile the pre-tokenizer pattern: ") + u_errorName(status));
  }
  compiled->nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return failure(Kind::pattern, std::string("load NFC data: ") + u_errorName(status));
  tokenizer.pretokenizer = std::move(compiled);
  return std::move(tokenizer);
}

std::vector<std::string> ByteLevelBPE::preTokens(std::string_view text) const {
  TAMSEL_CHECK(text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()),
               "ByteLevelBPE: text below 2 GiB");
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  const icu::UnicodeString normalized = pretokenizer->nfc->normalize(input, status);
  std::unique_ptr<icu::RegexMatcher> matcher(pretokenizer->regex->matcher(normalized, status));
  TAMSEL_CHECK(U_SUCCESS(status), "ByteLevelBPE: ICU normalisation and matcher set-up");

  std::vector<std::string> tokens;
  std::string utf8;
  // The alternatives together match every character, so nothing between matches is lost.
  while (matcher->find(status)) {
    const std::int32_t start = matcher->start(status);
    const std::int32_t end = matcher->end(status);
    utf8.clear();
    normalized.tempSubStringBetween(start, end).toUTF8String(utf8);
    std::string token;
    token.reserve(utf8.size() * 2);
    for (unsigned char byte : utf8) token += byteEncoder[byte];
    tokens.push_back(std::move(token));
  }
  TAMSEL_CHECK(U_SUCCESS(status), "ByteLevelBPE: ICU matching");
  return tokens;
}

std::expected<std::vector<std::int32_t>, TokenizerError> ByteLevelBPE::encode(std::string_view text) const {
  std::vector<std::int32_t> ids;
  for (const std::string& token : preTokens(text)) {
    for (auto [begin, end] : bpe(token)) {
      const std::string_view piece = std::string_view(token).substr(begin, end - begin);
      auto found = vocab.find(piece);
      if (found == vocab.end()) {
        return failure(TokenizerError::Kind::missingPiece,
                       "encode: the piece \"" + std::string(piece) + "\" is not in the vocabulary");
      }
      ids.push_back(found->second);
    }
  }
  return ids;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> ByteLevelBPE::bpe(std::string_view token) const {
  using Piece = std::pair<std::uint32_t, std::uint32_t>;
  constexpr std::int64_t unranked = std::numeric_limits<std::int64_t>::max();
  std::vector<Piece> pieces;
  for (std::uint32_t i = 0; i < token.size();) {
    const auto end = static_cast<std::uint32_t>(
        std::min(token.size(), i + utf8Length(static_cast<unsigned char>(token[i]))));
    pieces.push_back({i, end});
    i = end;
  }
  auto text = [&](const Piece& p) { return token.substr(p.first, p.second - p.first); };
  std::string key;
  auto rankOf = [&](const Piece& a, const Piece& b) {
    key.assign(text(a));
    key += ' ';
    key.append(text(b));
    auto found = ranks.find(key);
    return found == ranks.end() ? unranked : found->second;
  };

  // pairRanks[i] is the rank of (pieces[i], pieces[i + 1]). A round changes only the pairs that
  // touch a merged piece, so the others keep their rank instead of being looked up again.
  std::vector<std::int64_t> pairRanks;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) pairRanks.push_back(rankOf(pieces[i], pieces[i + 1]));

  std::vector<Piece> merged;
  std::vector<std::int64_t> mergedRanks;
  std::vector<std::size_t> origin;  // per merged piece: its old index, or npos when it is new
  while (pieces.size() >= 2) {
    // The lowest-ranked adjacent pair, the leftmost on equal ranks.
    const auto best = std::min_element(pairRanks.begin(), pairRanks.end());
    if (*best == unranked) break;
    const auto at = static_cast<std::size_t>(best - pairRanks.begin());
    // Every non-overlapping occurrence of the pair merges in this round, from the left.
    const std::string_view first = text(pieces[at]), second = text(pieces[at + 1]);
    merged.clear();
    origin.clear();
    for (std::size_t k = 0; k < pieces.size();) {
      if (k + 1 < pieces.size() && text(pieces[k]) == first && text(pieces[k + 1]) == second) {
        merged.push_back({pieces[k].first, pieces[k + 1].second});
        origin.push_back(std::string_view::npos);
        k += 2;
      } else {
        merged.push_back(pieces[k]);
        origin.push_back(k);
        k += 1;
      }
    }
    mergedRanks.clear();
    for (std::size_t i = 0; i + 1 < merged.size(); ++i) {
      const bool unchanged = origin[i] != std::string_view::npos && origin[i + 1] != std::string_view::npos;
      mergedRanks.push_back(unchanged ? pairRanks[origin[i]] : rankOf(merged[i], merged[i + 1]));
    }
    pieces.swap(merged);
    pairRanks.swap(mergedRanks);
  }
  return pieces;
}

}  // namespace tamsel::engine
