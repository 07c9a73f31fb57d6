#pragma once
// GeoCountry: a country-level IP database in the MaxMind DB format (".mmdb": a binary search tree
// over an address's bits, a 16-byte separator, a data section of typed values, metadata at the end),
// read only as far as a country lookup needs. The file may come from the user, so every read is
// bounds-checked and a pointer loop, too deep a nesting, a count past the file or a tree that does
// not fit ends as a failure: opening fails, a lookup finds nothing. Immutable once open: lookups
// may run from any thread at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tamsel::player {

struct GeoCountryError {
  enum class Kind {
    unsupported,  // a layout this reader does not handle: "record size 16"
    notMaxMind,  // not a MaxMind DB in the form needed
    malformed,  // a value that runs past the file, a pointer loop, too deep a nesting
    file,  // the file could not be read
  };
  Kind kind = Kind::notMaxMind;
  std::string message{};
  std::string description() const;
};

class GeoCountry {
 public:
  // One decoded data-section value. A map keeps its entries in file order; a key met twice is
  // found with its later value.
  struct Value {
    struct Other {
      bool operator==(const Other&) const = default;
    };
    using Map = std::vector<std::pair<std::string, Value>>;
    using Array = std::vector<Value>;
    std::variant<Map, Array, std::string, std::uint64_t, std::int64_t, double, bool, Other> value;

    // The value under `key` of a map (its last entry of that key), if this is a map holding it.
    const Value* find(std::string_view key) const;
    bool operator==(const Value&) const = default;
  };

  struct Country {
    std::optional<std::string> name{};  // the English name
    std::optional<std::string> isoCode{};
    bool operator==(const Country&) const = default;
  };

  static std::expected<GeoCountry, GeoCountryError> open(const std::filesystem::path& file);
  // The same from bytes already read (tests, fuzzing).
  static std::expected<GeoCountry, GeoCountryError> fromBytes(std::vector<std::uint8_t> bytes);

  // The address's country, none when the database has none for it or the address is no IP text.
  std::optional<Country> record(std::string_view address) const;
  // The record's name, or else its ISO code.
  std::optional<std::string> country(std::string_view address) const;

  // The address as 32 or 128 entries of 0 or 1, most significant bit first; "[v6]:port" gives the
  // bits of v6. None for text that is no IPv4 or IPv6 address.
  static std::optional<std::vector<std::uint8_t>> bits(std::string_view address);
  // One value at `cursor` (advanced past it); pointers resolve against `base`.
  static std::expected<Value, GeoCountryError> decode(std::span<const std::uint8_t> bytes, std::size_t& cursor,
                                                      std::size_t base);

  std::uint64_t nodeCount() const { return nodeCount_; }
  std::uint32_t recordSize() const { return recordSize_; }
  std::uint64_t ipVersion() const { return ipVersion_; }

 private:
  GeoCountry() = default;
  std::span<const std::uint8_t> bytes() const { return {data_->data(), data_->size()}; }
  // The node's left (bit 0) or right (bit 1) record; none past the end of the file.
  std::optional<std::uint64_t> nodeRecord(std::uint64_t node, std::uint8_t bit) const;

  std::shared_ptr<const std::vector<std::uint8_t>> data_;
  std::uint64_t nodeCount_ = 0;
  std::uint32_t recordSize_ = 0;
  std::uint64_t ipVersion_ = 0;
  std::uint64_t treeSize_ = 0;
  std::uint64_t dataStart_ = 0;
};

}  // namespace tamsel::player
