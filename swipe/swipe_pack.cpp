#include "swipe/swipe_pack.h"

#include <algorithm>

#include "swipe/key_sequence.h"

namespace tamsel::swipe {

namespace {

constexpr std::uint32_t kMagic = 0x4B505753;  // "SWPK" little-endian
constexpr std::uint64_t kHeaderSize = 32;

std::uint64_t aligned(std::uint64_t offset) { return (offset + 7) / 8 * 8; }

std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

// Where each section starts and where the pack must end, in 64-bit arithmetic from the header's
// 32-bit counts (no sum can overflow).
struct Layout {
  std::uint64_t wordOffset, blob, priors, keyOffset, keyBytes, endsOffset, ends, followingCounts, pairKeys, pairCounts,
      wordLangs, wordLangPriors, required;
};

Layout layoutOf(std::uint32_t version, std::uint64_t n, std::uint64_t p, std::uint64_t b, std::uint64_t k) {
  Layout l{};
  l.wordOffset = kHeaderSize;
  l.blob = aligned(l.wordOffset + 4 * (n + 1));
  l.priors = aligned(l.blob + b);
  l.keyOffset = aligned(l.priors + 4 * n);
  l.keyBytes = aligned(l.keyOffset + 4 * (n + 1));
  l.endsOffset = aligned(l.keyBytes + k);
  l.ends = aligned(l.endsOffset + 4 * (kBucketCount + 1));
  l.followingCounts = aligned(l.ends + 4 * n);
  l.pairKeys = aligned(l.followingCounts + 4 * n);
  l.pairCounts = l.pairKeys + 8 * p;
  const std::uint64_t pairsEnd = l.pairCounts + 4 * p;
  l.wordLangs = aligned(pairsEnd);
  l.wordLangPriors = aligned(l.wordLangs + n);
  if (version <= 1) {
    l.required = pairsEnd;
  } else if (version == 2) {
    l.required = l.wordLangs + n;
  } else {
    l.required = l.wordLangPriors + 12 * n;
  }
  return l;
}

}  // namespace

std::string_view SwipePack::name(PackError error) {
  switch (error) {
    case PackError::badMagic:
      return "badMagic";
    case PackError::truncated:
      return "truncated";
    case PackError::corrupt:
      return "corrupt";
  }
  return "unknown";
}

std::string SwipePack::LoadError::description() const {
  if (const auto* file = std::get_if<platform::FileError>(&error)) return file->description();
  return "read word pack: " + std::string(name(std::get<PackError>(error)));
}

std::uint32_t SwipePack::languageBit(std::string_view code) {
  if (code == "en") return 1;
  if (code == "fr") return 2;
  if (code == "pl") return 4;
  return 8;
}

std::expected<SwipePack, SwipePack::PackError> SwipePack::fromData(std::vector<std::uint8_t> data) {
  auto storage = std::make_shared<Storage>();
  storage->owned = std::move(data);
  return over(std::move(storage));
}

std::expected<SwipePack, SwipePack::LoadError> SwipePack::contentsOf(const std::filesystem::path& path) {
  auto mapped = platform::MappedFile::open(path);
  if (!mapped) return std::unexpected(LoadError{mapped.error()});
  auto storage = std::make_shared<Storage>();
  storage->mapped.emplace(std::move(*mapped));
  auto pack = over(std::move(storage));
  if (!pack) return std::unexpected(LoadError{pack.error()});
  return std::move(*pack);
}

std::expected<SwipePack, SwipePack::PackError> SwipePack::over(std::shared_ptr<const Storage> storage) {
  SwipePack pack;
  pack.bytes_ = storage->mapped ? storage->mapped->bytes() : std::span<const std::uint8_t>(storage->owned);
  pack.storage_ = std::move(storage);
  const auto bytes = pack.bytes_;
  if (bytes.size() < kHeaderSize) return std::unexpected(PackError::truncated);
  if (u32At(bytes, 0) != kMagic) return std::unexpected(PackError::badMagic);
  const std::uint32_t version = std::clamp<std::uint32_t>(u32At(bytes, 4), 1, 3);
  pack.n_ = u32At(bytes, 8);
  pack.p_ = u32At(bytes, 12);
  pack.blobSize_ = u32At(bytes, 16);
  pack.keySize_ = u32At(bytes, 20);
  pack.languages_ = u32At(bytes, 24);
  const Layout l = layoutOf(version, pack.n_, pack.p_, pack.blobSize_, pack.keySize_);
  if (bytes.size() < l.required) return std::unexpected(PackError::truncated);
  const std::uint8_t* base = bytes.data();
  pack.wordOffset_ = base + l.wordOffset;
  pack.blob_ = base + l.blob;
  pack.priors_ = base + l.priors;
  pack.keyOffset_ = base + l.keyOffset;
  pack.keyBytes_ = base + l.keyBytes;
  pack.endsOffset_ = base + l.endsOffset;
  pack.ends_ = base + l.ends;
  pack.followingCounts_ = base + l.followingCounts;
  pack.pairKeys_ = base + l.pairKeys;
  pack.pairCounts_ = base + l.pairCounts;
  if (version >= 2) pack.wordLangs_ = base + l.wordLangs;
  if (version >= 3) pack.wordLangPriors_ = base + l.wordLangPriors;
  if (auto failure = pack.checkSections()) return std::unexpected(*failure);
  return pack;
}

// One pass over the offsets: each offset table starts at 0, never goes down and ends at its section's
// size; every key code names a letter, every word has a key, every listed id and pair id is below N,
// and N and P fit the signed 32-bit ids.
// After this the readers index without checks.
std::optional<SwipePack::PackError> SwipePack::checkSections() const {
  // Word ids and pair indices are 32-bit signed at every interface.
  if (n_ > 0x7FFFFFFFu || p_ > 0x7FFFFFFFu) return PackError::corrupt;
  const auto monotone = [](const std::uint8_t* table, std::size_t entries, std::uint32_t last, bool strict) {
    std::uint32_t previous = load<std::uint32_t>(table, 0);
    if (previous != 0) return false;
    for (std::size_t i = 1; i < entries; ++i) {
      const std::uint32_t value = load<std::uint32_t>(table, i);
      if (value < previous || (strict && value == previous)) return false;
      previous = value;
    }
    return previous == last;
  };
  if (!monotone(wordOffset_, std::size_t{n_} + 1, blobSize_, false)) return PackError::corrupt;
  if (!monotone(keyOffset_, std::size_t{n_} + 1, keySize_, true)) return PackError::corrupt;
  if (!monotone(endsOffset_, kBucketCount + 1, n_, false)) return PackError::corrupt;
  for (std::uint32_t i = 0; i < keySize_; ++i) {
    if (keyBytes_[i] >= 26) return PackError::corrupt;
  }
  for (std::uint32_t i = 0; i < n_; ++i) {
    if (load<std::uint32_t>(ends_, i) >= n_) return PackError::corrupt;
  }
  for (std::uint32_t i = 0; i < p_; ++i) {
    const std::uint64_t key = load<std::uint64_t>(pairKeys_, i);
    if ((key >> 32) >= n_ || (key & 0xFFFFFFFFu) >= n_) return PackError::corrupt;
  }
  return std::nullopt;
}

std::string_view SwipePack::wordBytes(int id) const {
  const std::uint32_t begin = load<std::uint32_t>(wordOffset_, static_cast<std::size_t>(id));
  const std::uint32_t end = load<std::uint32_t>(wordOffset_, static_cast<std::size_t>(id) + 1);
  return {reinterpret_cast<const char*>(blob_) + begin, end - begin};
}

std::string SwipePack::word(int id) const { return repairedUTF8(wordBytes(id)); }

std::span<const std::uint8_t> SwipePack::keys(int id) const {
  const std::uint32_t begin = load<std::uint32_t>(keyOffset_, static_cast<std::size_t>(id));
  const std::uint32_t end = load<std::uint32_t>(keyOffset_, static_cast<std::size_t>(id) + 1);
  return {keyBytes_ + begin, end - begin};
}

float SwipePack::languagePrior(int id, int slot) const {
  if (!wordLangPriors_) return kAbsentLanguagePrior;
  return load<float>(wordLangPriors_, 3 * static_cast<std::size_t>(id) + static_cast<std::size_t>(slot));
}

std::optional<int> SwipePack::index(std::string_view spelling) const {
  std::uint32_t low = 0;
  std::uint32_t high = n_;
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    const std::string_view candidate = wordBytes(static_cast<int>(mid));
    // Byte order (unsigned), then length: std::string_view compares chars as unsigned via char_traits.
    const int order = candidate.compare(spelling);
    if (order == 0) return static_cast<int>(mid);
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return std::nullopt;
}

std::uint32_t SwipePack::pairCountOf(std::uint32_t first, std::uint32_t second) const {
  if (p_ < 1) return 0;
  const std::uint64_t wanted = (std::uint64_t{first} << 32) | second;
  std::uint32_t low = 0;
  std::uint32_t high = p_;
  while (low < high) {
    const std::uint32_t mid = low + (high - low) / 2;
    if (load<std::uint64_t>(pairKeys_, mid) < wanted) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low < p_ && load<std::uint64_t>(pairKeys_, low) == wanted) return load<std::uint32_t>(pairCounts_, low);
  return 0;
}

}  // namespace tamsel::swipe
