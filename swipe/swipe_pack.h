#pragma once
// The "SWPK" word pack (version 3): every word with its spelling, log prior, key sequence, the index
// of words by first and last key, the word pairs with counts and each word's languages with a prior
// per language. Read where it lies (a mapped file): the sections are views into the bytes, checked
// once at load so that no later read leaves a section, then trusted on the hot path.
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/file.h"

namespace tamsel::swipe {

inline constexpr int kBucketCount = 676;  // first key × 26 + last key
inline constexpr float kAbsentLanguagePrior = -30.0f;

class SwipePack {
 public:
  enum class PackError {
    badMagic,   // the first four bytes are not "SWPK"
    truncated,  // fewer bytes than the header's counts and version need
    corrupt,    // a section's offsets, ids or key codes point outside their section
  };
  static std::string_view name(PackError error);

  // Refuses what a file can get wrong, named by the refusing step.
  struct LoadError {
    std::variant<PackError, platform::FileError> error;
    std::string description() const;
  };

  // A builder's failure: a list that cannot be read, or counts the format cannot hold.
  struct BuildError {
    std::optional<platform::FileError> file;
    std::string overflow;  // what does not fit in 32 bits, when `file` is absent
    std::string description() const;
  };

  struct LanguageList {
    std::string code;
    std::filesystem::path unigrams;
    std::optional<std::filesystem::path> bigrams;
  };

  // The bytes of a pack, checked; nothing is copied.
  static std::expected<SwipePack, PackError> fromData(std::vector<std::uint8_t> data);
  // A memory-mapped read of the file, then fromData's checks.
  static std::expected<SwipePack, LoadError> contentsOf(const std::filesystem::path& path);
  // Pack bytes from tab-separated lists; `words` and `pairs` cap the lines taken from each file.
  static std::expected<std::vector<std::uint8_t>, BuildError> build(const std::vector<LanguageList>& languages,
                                                                    int words, int pairs);
  // "en" 1, "fr" 2, "pl" 4, any other code 8 (exact comparison).
  static std::uint32_t languageBit(std::string_view code);

  int wordCount() const { return static_cast<int>(n_); }
  int pairCount() const { return static_cast<int>(p_); }
  std::uint32_t languages() const { return languages_; }
  std::size_t byteCount() const { return bytes_.size(); }
  std::span<const std::uint8_t> data() const { return bytes_; }

  // Word ids are below wordCount(); an id out of range is a caller error.
  std::string word(int id) const;  // invalid UTF-8 repaired to U+FFFD
  std::string_view wordBytes(int id) const;
  float prior(int id) const { return load<float>(priors_, id); }
  std::span<const std::uint8_t> keys(int id) const;
  std::uint32_t languages(int id) const { return wordLangs_ ? wordLangs_[id] : 0u; }
  // Slot 0 "en", 1 "fr", 2 "pl"; −30 when the pack has no per-language priors.
  float languagePrior(int id, int slot) const;
  std::uint32_t followingCount(int id) const { return load<std::uint32_t>(followingCounts_, id); }
  // Bucket b (0 … 675) lists ends[bucketBegin(b) ..< bucketEnd(b)], ascending ids.
  std::uint32_t bucketBegin(int bucket) const { return load<std::uint32_t>(endsOffset_, bucket); }
  std::uint32_t bucketEnd(int bucket) const { return load<std::uint32_t>(endsOffset_, bucket + 1); }
  std::uint32_t endsAt(std::uint32_t position) const { return load<std::uint32_t>(ends_, position); }

  // Binary search of the exact UTF-8 bytes (no case folding).
  std::optional<int> index(std::string_view spelling) const;
  // The count of the pair (first, second), 0 when absent.
  std::uint32_t pairCountOf(std::uint32_t first, std::uint32_t second) const;

 private:
  struct Storage {
    std::vector<std::uint8_t> owned;
    std::optional<platform::MappedFile> mapped;
  };

  SwipePack() = default;
  static std::expected<SwipePack, PackError> over(std::shared_ptr<const Storage> storage);
  std::optional<PackError> checkSections() const;

  // Sections are 8-aligned in the file but the bytes may come from anywhere: loads go through memcpy.
  template <class T>
  static T load(const std::uint8_t* section, std::size_t index) {
    T value;
    std::memcpy(&value, section + index * sizeof(T), sizeof(T));
    return value;
  }

  std::shared_ptr<const Storage> storage_;
  std::span<const std::uint8_t> bytes_;
  std::uint32_t n_ = 0;
  std::uint32_t p_ = 0;
  std::uint32_t blobSize_ = 0;
  std::uint32_t keySize_ = 0;
  std::uint32_t languages_ = 0;
  const std::uint8_t* wordOffset_ = nullptr;
  const std::uint8_t* blob_ = nullptr;
  const std::uint8_t* priors_ = nullptr;
  const std::uint8_t* keyOffset_ = nullptr;
  const std::uint8_t* keyBytes_ = nullptr;
  const std::uint8_t* endsOffset_ = nullptr;
  const std::uint8_t* ends_ = nullptr;
  const std::uint8_t* followingCounts_ = nullptr;
  const std::uint8_t* pairKeys_ = nullptr;
  const std::uint8_t* pairCounts_ = nullptr;
  const std::uint8_t* wordLangs_ = nullptr;       // version 2 and above
  const std::uint8_t* wordLangPriors_ = nullptr;  // version 3 and above
};

}  // namespace tamsel::swipe
