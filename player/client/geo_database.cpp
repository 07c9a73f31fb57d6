#include "player/client/geo_database.h"

#include <cstdlib>

#include "common/tamsel_identity.h"
#include "platform/os/installation_layout.h"
#include "platform/os/user_folders.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;

struct Range {
  std::uint8_t first;
  std::uint8_t second;
  int prefix;
};

bool startsLike(const std::vector<std::uint8_t>& bits, std::initializer_list<std::uint8_t> bytes, int prefix) {
  int bit = 0;
  for (std::uint8_t byte : bytes) {
    for (int i = 7; i >= 0 && bit < prefix; --i, ++bit) {
      if (bits[static_cast<std::size_t>(bit)] != ((byte >> i) & 1u)) return false;
    }
  }
  return true;
}

std::string unreadable(const GeoCountryError& error) {
  switch (error.kind) {
    case GeoCountryError::Kind::notMaxMind: return "notMaxMind";
    case GeoCountryError::Kind::unsupported: return "unsupported(\"" + error.message + "\")";
    case GeoCountryError::Kind::malformed: return "malformed(\"" + error.message + "\")";
    case GeoCountryError::Kind::file: return error.message;
  }
  return error.message;
}

}  // namespace

std::optional<std::string> GeoDatabase::Place::flag() const {
  if (!isoCode || isoCode->size() != 2) return std::nullopt;
  std::string out;
  for (char c : *isoCode) {
    const char32_t scalar = static_cast<char32_t>(static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c)) + 0x1F1A5;
    if (scalar > 0x10FFFF) continue;
    // Four UTF-8 bytes: every scalar here lies at or above U+1F1A5.
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
  return out;
}

GeoDatabase& GeoDatabase::shared() {
  static GeoDatabase* database = new GeoDatabase(candidates());
  return *database;
}

std::vector<fs::path> GeoDatabase::candidates() {
  std::vector<fs::path> found;
  if (const char* path = std::getenv("TAMSEL_GEO_DB")) found.emplace_back(path);
  if (auto data = platform::userDataFolder()) {
    const std::string bundle = common::TamselIdentity::appBundleID();
    found.push_back(*data / (bundle.empty() ? std::string("org.tamsel.player") : bundle) / fileName);
  }
  for (const auto& share : platform::shareFolders()) found.push_back(share / fileName);
  return found;
}

bool GeoDatabase::isLocal(std::string_view address) {
  const auto bits = GeoCountry::bits(address);
  if (!bits) return false;
  if (bits->size() == 32) {
    static const Range ranges[] = {{10, 0, 8}, {172, 16, 12}, {192, 168, 16}, {127, 0, 8}, {169, 254, 16}, {100, 64, 10}};
    for (const auto& range : ranges) {
      if (startsLike(*bits, {range.first, range.second}, range.prefix)) return true;
    }
    return false;
  }
  bool mapped = true;
  for (std::size_t i = 0; i < 96; ++i) mapped = mapped && (*bits)[i] == (i >= 80 ? 1 : 0);
  if (mapped) {
    std::string quad;
    for (std::size_t byte = 0; byte < 4; ++byte) {
      unsigned value = 0;
      for (std::size_t i = 0; i < 8; ++i) value = (value << 1) | (*bits)[96 + byte * 8 + i];
      quad += (byte ? "." : "") + std::to_string(value);
    }
    return isLocal(quad);
  }
  bool loopback = (*bits)[127] == 1;
  for (std::size_t i = 0; i < 127 && loopback; ++i) loopback = (*bits)[i] == 0;
  return loopback || startsLike(*bits, {0xfc}, 7) || startsLike(*bits, {0xfe, 0x80}, 10);
}

const GeoCountry* GeoDatabase::load() {
  std::lock_guard lock(mutex_);
  if (loaded_) return reader_ ? &*reader_ : nullptr;
  loaded_ = true;  // first, so that a failed load is never retried
  for (const auto& candidate : candidates_) {
    std::error_code error;
    if (!fs::exists(candidate, error)) continue;
    auto opened = GeoCountry::open(candidate);
    if (opened) {
      reader_ = std::move(*opened);
      log_.info("country database " + candidate.string());
    } else {
      loadNote_ = "country database unreadable: " + unreadable(opened.error());
    }
    return reader_ ? &*reader_ : nullptr;
  }
  loadNote_ = "no country database (" + std::string(fileName) + ")";
  return nullptr;
}

GeoDatabase::Place GeoDatabase::place(std::string_view address) {
  if (isLocal(address)) return Place{.localNetwork = true};
  const GeoCountry* reader = load();
  if (reader == nullptr) return Place{.note = loadNote_};
  if (auto record = reader->record(address)) return Place{.country = record->name, .isoCode = record->isoCode};
  return Place{.note = "no record for this address"};
}

}  // namespace tamsel::player
