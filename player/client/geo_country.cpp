#include "player/client/geo_country.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/base/file.h"
#include "player/client/text_repair.h"

namespace tamsel::player {
namespace {

// The metadata marker of the MaxMind DB format: AB CD EF and "MaxMind.com".
constexpr std::uint8_t marker[] = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'};
// Far past any real file's nesting (a country record nests four deep) and any pointer chain, and
// far below what would exhaust the stack.
constexpr int maxDepth = 64;
// Values one decode may build: pointers let a small file describe a huge tree of shared parts (a
// map of pointers to a map of pointers ...), so the work is bounded by count, not by file size. A
// country record has a few dozen values and the metadata fewer than a hundred.
constexpr std::size_t maxValues = 1 << 16;

GeoCountryError failure(GeoCountryError::Kind kind, std::string message) { return {kind, std::move(message)}; }
GeoCountryError malformed(std::string message) { return failure(GeoCountryError::Kind::malformed, std::move(message)); }
GeoCountryError notMaxMind(std::string message) { return failure(GeoCountryError::Kind::notMaxMind, std::move(message)); }

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> bytes, std::size_t base) : bytes_(bytes), base_(base) {}

  std::expected<GeoCountry::Value, GeoCountryError> value(std::size_t& cursor, int depth) {
    if (depth > maxDepth) return std::unexpected(malformed("values nest deeper than " + std::to_string(maxDepth) + " (a pointer loop?)"));
    if (++values_ > maxValues) return std::unexpected(malformed("more than " + std::to_string(maxValues) + " values in one record"));
    auto control = byte(cursor);
    if (!control) return std::unexpected(control.error());
    unsigned type = *control >> 5;
    if (type == 0) {
      auto extended = byte(cursor);
      if (!extended) return std::unexpected(extended.error());
      type = *extended + 7u;
    }
    if (type == 1) {
      const unsigned ss = (*control >> 3) & 3u, vvv = *control & 7u;
      std::uint64_t p = 0;
      static constexpr std::uint64_t offsets[] = {0, 2048, 526336, 0};
      auto next = number(cursor, ss + 1);
      if (!next) return std::unexpected(next.error());
      p = ss == 3 ? *next : ((static_cast<std::uint64_t>(vvv) << (8 * (ss + 1))) + *next + offsets[ss]);
      if (base_ > bytes_.size() || p >= bytes_.size() - base_) return std::unexpected(malformed("a pointer past the end of the file"));
      std::size_t target = base_ + static_cast<std::size_t>(p);
      return value(target, depth + 1);
    }
    std::uint64_t size = *control & 0x1fu;
    if (size >= 29) {
      static constexpr std::uint64_t bases[] = {29, 285, 65821};
      const unsigned extra = static_cast<unsigned>(size - 28);
      auto more = number(cursor, extra);
      if (!more) return std::unexpected(more.error());
      size = bases[extra - 1] + *more;
    }
    switch (type) {
      case 2: {
        auto text = take(cursor, size);
        if (!text) return std::unexpected(text.error());
        return GeoCountry::Value{textReplacingInvalidUTF8(*text)};
      }
      case 3: {
        auto raw = number(cursor, 8);
        if (!raw) return std::unexpected(raw.error());
        double value;
        std::memcpy(&value, &*raw, sizeof value);
        return GeoCountry::Value{value};
      }
      case 5: case 6: case 9: case 10: {
        auto raw = take(cursor, size);
        if (!raw) return std::unexpected(raw.error());
        std::uint64_t value = 0;
        for (std::uint8_t b : *raw) value = (value << 8) | b;  // of a longer value the low 64 bits stay
        return GeoCountry::Value{value};
      }
      case 8: {
        auto raw = take(cursor, size);
        if (!raw) return std::unexpected(raw.error());
        std::uint64_t value = 0;
        for (std::uint8_t b : *raw) value = (value << 8) | b;
        if (size == 4) return GeoCountry::Value{static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)))};
        return GeoCountry::Value{static_cast<std::int64_t>(value & 0xffffffffu)};
      }
      case 7: {
        // Every entry takes at least two bytes: a count past what is left is refused before anything
        // is reserved for it.
        if (size > (bytes_.size() - cursor) / 2) return std::unexpected(malformed("a map of " + std::to_string(size) + " entries past the end of the file"));
        GeoCountry::Value::Map map;
        map.reserve(static_cast<std::size_t>(size));
        for (std::uint64_t i = 0; i < size; ++i) {
          auto key = value(cursor, depth + 1);
          if (!key) return std::unexpected(key.error());
          auto* text = std::get_if<std::string>(&key->value);
          if (text == nullptr) return std::unexpected(notMaxMind("a map key is not a string"));
          auto entry = value(cursor, depth + 1);
          if (!entry) return std::unexpected(entry.error());
          map.emplace_back(std::move(*text), std::move(*entry));
        }
        return GeoCountry::Value{std::move(map)};
      }
      case 11: {
        if (size > bytes_.size() - cursor) return std::unexpected(malformed("an array of " + std::to_string(size) + " values past the end of the file"));
        GeoCountry::Value::Array array;
        array.reserve(static_cast<std::size_t>(size));
        for (std::uint64_t i = 0; i < size; ++i) {
          auto element = value(cursor, depth + 1);
          if (!element) return std::unexpected(element.error());
          array.push_back(std::move(*element));
        }
        return GeoCountry::Value{std::move(array)};
      }
      case 14:
        return GeoCountry::Value{size != 0};
      case 15: {
        auto skipped = take(cursor, 4);
        if (!skipped) return std::unexpected(skipped.error());
        return GeoCountry::Value{GeoCountry::Value::Other{}};
      }
      default: {
        auto skipped = take(cursor, size);
        if (!skipped) return std::unexpected(skipped.error());
        return GeoCountry::Value{GeoCountry::Value::Other{}};
      }
    }
  }

 private:
  std::expected<std::uint8_t, GeoCountryError> byte(std::size_t& cursor) {
    if (cursor >= bytes_.size()) return std::unexpected(malformed("a value runs past the end of the file"));
    return bytes_[cursor++];
  }
  std::expected<std::span<const std::uint8_t>, GeoCountryError> take(std::size_t& cursor, std::uint64_t count) {
    if (cursor > bytes_.size() || count > bytes_.size() - cursor) return std::unexpected(malformed("a value runs past the end of the file"));
    auto part = bytes_.subspan(cursor, static_cast<std::size_t>(count));
    cursor += static_cast<std::size_t>(count);
    return part;
  }
  // A big-endian number of `count` bytes (at most 8).
  std::expected<std::uint64_t, GeoCountryError> number(std::size_t& cursor, unsigned count) {
    auto part = take(cursor, count);
    if (!part) return std::unexpected(part.error());
    std::uint64_t value = 0;
    for (std::uint8_t b : *part) value = (value << 8) | b;
    return value;
  }

  std::span<const std::uint8_t> bytes_;
  std::size_t base_;
  std::size_t values_ = 0;
};

std::optional<std::uint64_t> metadataCount(const GeoCountry::Value& metadata, std::string_view key) {
  const auto* value = metadata.find(key);
  if (value == nullptr) return std::nullopt;
  const auto* count = std::get_if<std::uint64_t>(&value->value);
  return count ? std::optional(*count) : std::nullopt;
}

}  // namespace

std::string GeoCountryError::description() const {
  switch (kind) {
    case Kind::unsupported: return "unsupported country database: " + message;
    case Kind::notMaxMind: return "not a MaxMind database: " + message;
    case Kind::malformed: return "malformed country database: " + message;
    case Kind::file: return "cannot read the country database: " + message;
  }
  return message;
}

const GeoCountry::Value* GeoCountry::Value::find(std::string_view key) const {
  const auto* map = std::get_if<Map>(&value);
  if (map == nullptr) return nullptr;
  for (auto entry = map->rbegin(); entry != map->rend(); ++entry) {
    if (entry->first == key) return &entry->second;
  }
  return nullptr;
}

std::expected<GeoCountry::Value, GeoCountryError> GeoCountry::decode(std::span<const std::uint8_t> bytes,
                                                                    std::size_t& cursor, std::size_t base) {
  return Decoder(bytes, base).value(cursor, 0);
}

std::expected<GeoCountry, GeoCountryError> GeoCountry::open(const std::filesystem::path& file) {
  auto bytes = platform::readFileBytes(file, platform::file_limits::table);
  if (!bytes) return std::unexpected(failure(GeoCountryError::Kind::file, bytes.error().description()));
  return fromBytes(std::move(*bytes));
}

std::expected<GeoCountry, GeoCountryError> GeoCountry::fromBytes(std::vector<std::uint8_t> bytes) {
  const auto found = std::find_end(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  if (found == bytes.end()) return std::unexpected(notMaxMind("no metadata marker"));
  std::size_t cursor = static_cast<std::size_t>(found - bytes.begin()) + sizeof marker;
  const std::size_t metadataStart = cursor;
  auto metadata = decode(bytes, cursor, metadataStart);
  if (!metadata) return std::unexpected(metadata.error());
  const auto nodeCount = metadataCount(*metadata, "node_count");
  const auto recordSize = metadataCount(*metadata, "record_size");
  const auto ipVersion = metadataCount(*metadata, "ip_version");
  if (!std::holds_alternative<Value::Map>(metadata->value) || !nodeCount || !recordSize || !ipVersion) {
    return std::unexpected(notMaxMind("the metadata lacks node_count, record_size or ip_version"));
  }
  if (*recordSize != 24 && *recordSize != 28 && *recordSize != 32) {
    return std::unexpected(failure(GeoCountryError::Kind::unsupported, "record size " + std::to_string(*recordSize)));
  }
  // The tree and its separator must lie inside the file, before the metadata.
  const std::uint64_t nodeBytes = *recordSize / 4;
  if (*nodeCount > (metadataStart - sizeof marker) / nodeBytes) {
    return std::unexpected(malformed("a tree of " + std::to_string(*nodeCount) + " nodes does not fit the file"));
  }
  GeoCountry reader;
  reader.nodeCount_ = *nodeCount;
  reader.recordSize_ = static_cast<std::uint32_t>(*recordSize);
  reader.ipVersion_ = *ipVersion;
  reader.treeSize_ = *nodeCount * nodeBytes;
  reader.dataStart_ = reader.treeSize_ + 16;
  reader.data_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return reader;
}

std::optional<std::vector<std::uint8_t>> GeoCountry::bits(std::string_view address) {
  if (address.starts_with('[')) {
    if (auto close = address.find(']'); close != std::string_view::npos) address = address.substr(1, close - 1);
  }
  const std::string text(address);
  std::uint8_t raw[16];
  std::size_t count = 0;
  if (inet_pton(AF_INET, text.c_str(), raw) == 1) {
    count = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), raw) == 1) {
    count = 16;
  } else {
    return std::nullopt;
  }
  std::vector<std::uint8_t> out;
  out.reserve(count * 8);
  for (std::size_t i = 0; i < count; ++i) {
    for (int bit = 7; bit >= 0; --bit) out.push_back(static_cast<std::uint8_t>((raw[i] >> bit) & 1u));
  }
  return out;
}

std::optional<std::uint64_t> GeoCountry::nodeRecord(std::uint64_t node, std::uint8_t bit) const {
  const std::uint64_t nodeBytes = recordSize_ / 4;
  const auto all = bytes();
  if (node >= nodeCount_) return std::nullopt;
  const std::uint64_t start = node * nodeBytes;  // inside the file: checked when opened
  const std::uint8_t* n = all.data() + start;
  auto be = [](const std::uint8_t* p, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | p[i];
    return value;
  };
  switch (recordSize_) {
    case 24: return bit == 0 ? be(n, 3) : be(n + 3, 3);
    case 28:
      return bit == 0 ? ((static_cast<std::uint64_t>(n[3] >> 4) << 24) | be(n, 3))
                      : ((static_cast<std::uint64_t>(n[3] & 0x0f) << 24) | be(n + 4, 3));
    default: return bit == 0 ? be(n, 4) : be(n + 4, 4);
  }
}

std::optional<GeoCountry::Country> GeoCountry::record(std::string_view address) const {
  auto addressBits = bits(address);
  if (!addressBits) return std::nullopt;
  if (ipVersion_ == 6 && addressBits->size() == 32) addressBits->insert(addressBits->begin(), 96, 0);
  if (ipVersion_ == 4 && addressBits->size() == 128) return std::nullopt;
  std::uint64_t node = 0;
  for (std::uint8_t bit : *addressBits) {
    if (node >= nodeCount_) break;
    auto next = nodeRecord(node, bit);
    if (!next) return std::nullopt;
    node = *next;
  }
  if (node <= nodeCount_) return std::nullopt;  // no data, or the bits ran out inside the tree
  const std::uint64_t position = (node - nodeCount_) + treeSize_;
  const auto all = bytes();
  if (position >= all.size()) return std::nullopt;
  std::size_t cursor = static_cast<std::size_t>(position);
  auto value = decode(all, cursor, static_cast<std::size_t>(dataStart_));
  if (!value) return std::nullopt;
  const Value* country = value->find("country");
  if (country == nullptr || !std::holds_alternative<Value::Map>(country->value)) return std::nullopt;
  Country found;
  if (const Value* names = country->find("names")) {
    if (const Value* english = names->find("en")) {
      if (const auto* text = std::get_if<std::string>(&english->value)) found.name = *text;
    }
  }
  if (const Value* code = country->find("iso_code")) {
    if (const auto* text = std::get_if<std::string>(&code->value)) found.isoCode = *text;
  }
  if (!found.name && !found.isoCode) return std::nullopt;
  return found;
}

std::optional<std::string> GeoCountry::country(std::string_view address) const {
  auto found = record(address);
  if (!found) return std::nullopt;
  return found->name ? found->name : found->isoCode;
}

}  // namespace tamsel::player
