#pragma once
// The classifier's vocabulary: which word each output row stands for. Word ids are file positions
// plus 3 (0 fills a missing context, 1 an empty slot, 2 an unknown word); rows 0 … 2 name no word,
// then come the rows of language 0 ("logp_en"), then those of language 1 ("logp_fr").
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "protocol/wire/decode_error.h"
#include "swipe/swipe_decoder.h"

namespace tamsel::swipe {

class DunricVocabulary {
 public:
  enum class Failure { invalidVocabulary };
  // The JSON decoder's error (not JSON, a key missing, a wrong type) or a breach of the file's rules.
  using Error = std::variant<protocol::DecodeError, Failure>;
  using Lookup = std::function<std::optional<std::int32_t>(std::string_view word)>;

  static std::expected<DunricVocabulary, Error> fromData(std::span<const std::uint8_t> data);

  const std::vector<std::string>& words() const { return words_; }
  const std::vector<std::optional<std::string>>& rowWords() const { return rowWords_; }
  const std::array<std::int64_t, 2>& starts() const { return starts_; }
  const std::array<std::int64_t, 2>& counts() const { return counts_; }
  std::size_t rowCount() const { return rowWords_.size(); }

  // The classifier's three context rows for the words before the swipe (oldest first); no list, or a
  // language other than 0 and 1, gives [0, 0, 0].
  std::array<std::int32_t, 3> contextRows(const std::optional<std::vector<std::string>>& before,
                                          std::int64_t language) const;
  bool contains(std::string_view word, std::int64_t language) const;
  // The language's rows by logit, highest first (ties in row order), as candidates of the words the
  // host knows; fails for a bad language, a logit count other than rowCount(), a non-finite logit or topK < 1.
  std::expected<std::vector<Candidate>, Failure> candidates(std::span<const float> logits, std::int64_t language,
                                                            std::int64_t topK, const Lookup& lookup) const;

 private:
  std::vector<std::string> words_;
  std::vector<std::optional<std::string>> rowWords_;
  std::array<std::int64_t, 2> starts_{}, counts_{};
  std::unordered_map<std::string, std::int32_t> index_, normalized_;
  std::array<std::vector<std::int32_t>, 2> toRow_;
};

}  // namespace tamsel::swipe
