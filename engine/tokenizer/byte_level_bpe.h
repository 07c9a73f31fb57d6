#pragma once
// Byte-level BPE: text to the token ids of the Qwen3 text decoder, from a vocabulary directory
// ("vocab.json", "merges.txt"). Text is normalised to NFC, split by the pre-tokenizer pattern,
// each pre-token's UTF-8 bytes are mapped to the byte-level alphabet and merged by rank.
// Special-token markers are not recognised: they are encoded like any other text.
// A tokenizer never changes after load, so one may serve several threads.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsel::engine {

struct TokenizerError {
  enum class Kind {
    readFile,         // a vocabulary file could not be read
    vocabularyFormat, // "vocab.json" is not JSON, or not an object of 32-bit integer ids
    mergesFormat,     // "merges.txt" is not UTF-8
    pattern,          // the pre-tokenizer pattern did not compile
    missingPiece,     // encode met a piece that the vocabulary lacks (vocabulary and merges disagree)
  };
  Kind kind;
  std::string message;
  std::string description() const { return message; }
};

class ByteLevelBPE {
 public:
  // The pre-tokenizer: contractions, letter runs with at most one leading non-letter, single
  // digits, punctuation runs with their line breaks, line breaks, and white space.
  static constexpr std::u16string_view pattern =
      u"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*"
      u"|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";

  // Reads directory/"vocab.json" and directory/"merges.txt" (where the folder has no vocab.json, its
  // "tokenizer.json": tokenizer_json.h) and compiles the pattern.
  static std::expected<ByteLevelBPE, TokenizerError> load(const std::filesystem::path& directory);

  // The token ids of `text` (UTF-8; invalid sequences read as U+FFFD). The empty text gives none.
  std::expected<std::vector<std::int32_t>, TokenizerError> encode(std::string_view text) const;

  // The pre-tokens of `text` as encode() splits it, each already mapped to alphabet characters.
  std::vector<std::string> preTokens(std::string_view text) const;

 private:
  struct Pattern;
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <typename Value>
  using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;

  ByteLevelBPE() = default;
  // The byte alphabet and the pattern, once vocab and ranks are read.
  std::expected<ByteLevelBPE, TokenizerError> compile() &&;
  // Splits one pre-token into vocabulary pieces, as byte offsets [begin, end) into it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> bpe(std::string_view token) const;

  StringMap<std::int32_t> vocab;  // token string -> id: all of "vocab.json"
  StringMap<std::int64_t> ranks;  // "first second", as the line stands in "merges.txt" -> rank
  std::array<std::string, 256> byteEncoder;  // byte value -> its alphabet character as UTF-8
  std::shared_ptr<const Pattern> pretokenizer;  // compiled once; shared by copies
};

}  // namespace tamsel::engine
