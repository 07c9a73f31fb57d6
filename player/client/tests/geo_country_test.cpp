#include "platform/testing/build_paths.h"
#include "player/client/geo_country.h"
#include "player/client/geo_database.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/file.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Kind = GeoCountryError::Kind;

const std::vector<std::string> networks = {"81.2.69.0/24=GB:United Kingdom", "2001:db8::/32=DE:Germany", "10.0.0.0/8=XX:",
                                           "175.16.199.0/24=CN:China"};

// Databases written by MaxMind's own writer, answers read back with mmdblookup.
class GeoCountryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("geo-country");
    for (const char* recordSize : {"24", "28", "32"}) make("v6-" + std::string(recordSize) + ".mmdb", "6", recordSize, networks);
    make("v4-24.mmdb", "4", "24", {"81.2.69.0/24=GB:United Kingdom", "10.0.0.0/8=FR:France"});
  }
  static void TearDownTestSuite() { delete folder_; }

  static void make(const std::string& name, const std::string& ipVersion, const std::string& recordSize,
                   const std::vector<std::string>& entries) {
    std::vector<std::string> argv = {"/usr/bin/perl", platform::testing::sourcePath("player/client/tests/make_country_db.pl"),
                                     (folder_->path() / name).string(), ipVersion, recordSize};
    argv.insert(argv.end(), entries.begin(), entries.end());
    auto made = platform::testing::runProgram(argv);
    ASSERT_EQ(made.status, 0) << made.output;
  }
  static fs::path file(const std::string& name) { return folder_->path() / name; }
  static Bytes bytes(const std::string& name) { return *platform::readFileBytes(file(name), platform::file_limits::table); }

  // mmdblookup's answer at `path` below "country", none when it finds nothing there.
  static std::optional<std::string> mmdblookup(const std::string& name, const std::string& address,
                                               std::vector<std::string> path) {
    std::vector<std::string> argv = {"/usr/bin/mmdblookup", "--file", file(name).string(), "--ip", address, "country"};
    argv.insert(argv.end(), path.begin(), path.end());
    auto answer = platform::testing::runProgram(argv);
    std::smatch match;
    static const std::regex text("\"([^\"]*)\" <utf8_string>");
    if (std::regex_search(answer.output, match, text)) return match[1].str();
    return std::nullopt;
  }

  static platform::testing::TempFolder* folder_;
};

platform::testing::TempFolder* GeoCountryTest::folder_ = nullptr;

TEST_F(GeoCountryTest, AnswersAsMmdblookupDoesForEveryRecordSize) {
  const std::vector<std::string> addresses = {"81.2.69.160", "81.2.69.0", "81.2.70.1", "2001:db8::1", "2001:db9::1",
                                              "10.9.9.9", "175.16.199.5", "127.0.0.1", "::ffff:81.2.69.160"};
  for (const char* name : {"v6-24.mmdb", "v6-28.mmdb", "v6-32.mmdb", "v4-24.mmdb"}) {
    auto reader = GeoCountry::open(file(name));
    ASSERT_TRUE(reader) << reader.error().description();
    for (const auto& address : addresses) {
      SCOPED_TRACE(std::string(name) + " " + address);
      const auto expected = GeoCountry::Country{mmdblookup(name, address, {"names", "en"}), mmdblookup(name, address, {"iso_code"})};
      const auto record = reader->record(address);
      if (!expected.name && !expected.isoCode) {
        EXPECT_EQ(record, std::nullopt);
      } else {
        EXPECT_EQ(record, expected);
      }
    }
  }
  auto v6 = *GeoCountry::open(file("v6-28.mmdb"));
  EXPECT_EQ(v6.recordSize(), 28u);
  EXPECT_EQ(v6.country("10.1.1.1"), "XX");  // a code without names
  EXPECT_EQ(v6.record("10.1.1.1")->name, std::nullopt);
  EXPECT_EQ(v6.country("[2001:db8::5]:8920"), "Germany");
  EXPECT_EQ(v6.country("not an address"), std::nullopt);
  auto v4 = *GeoCountry::open(file("v4-24.mmdb"));
  EXPECT_EQ(v4.country("10.1.1.1"), "France");
  EXPECT_EQ(v4.record("2001:db8::1"), std::nullopt);  // IPv6 in an IPv4 tree
}

TEST_F(GeoCountryTest, AddressBits) {
  EXPECT_EQ(GeoCountry::bits("[2001:db8::1]:8096"), GeoCountry::bits("2001:db8::1"));
  EXPECT_EQ(GeoCountry::bits("2001:db8::1")->size(), 128u);
  auto four = GeoCountry::bits("128.0.0.1");
  ASSERT_TRUE(four);
  ASSERT_EQ(four->size(), 32u);
  EXPECT_EQ((*four)[0], 1);
  EXPECT_EQ((*four)[1], 0);
  EXPECT_EQ((*four)[31], 1);
  for (const char* bad : {"1.2.3", "1.2.3.256", "::1%eth0", "", "host.example", "[::1"}) EXPECT_FALSE(GeoCountry::bits(bad)) << bad;
}

// A record size patched to 16 in the metadata, once in place and once in a second metadata section
// appended after the first: the last marker is the one read.
TEST_F(GeoCountryTest, UnsupportedRecordSizesAndTheLastMarker) {
  const Bytes original = bytes("v6-24.mmdb");
  const std::string key = "record_size";
  auto at = std::search(original.begin(), original.end(), key.begin(), key.end());
  ASSERT_NE(at, original.end());
  const std::size_t value = static_cast<std::size_t>(at - original.begin()) + key.size();
  ASSERT_EQ(original[value], 0xA1);  // a uint16 of one byte
  ASSERT_EQ(original[value + 1], 24);
  Bytes sixteen = original;
  sixteen[value + 1] = 16;
  auto refused = GeoCountry::fromBytes(sixteen);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::unsupported);
  EXPECT_EQ(refused.error().message, "record size 16");

  const std::uint8_t marker[] = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'};
  const auto metadata = std::find_end(sixteen.begin(), sixteen.end(), std::begin(marker), std::end(marker));
  Bytes twice = original;
  twice.insert(twice.end(), metadata, sixteen.end());
  EXPECT_EQ(GeoCountry::fromBytes(twice).error().message, "record size 16");
  Bytes fixedLast = sixteen;
  fixedLast.insert(fixedLast.end(), std::find_end(original.begin(), original.end(), std::begin(marker), std::end(marker)), original.end());
  EXPECT_EQ(GeoCountry::fromBytes(fixedLast)->country("81.2.69.1"), "United Kingdom");
}

TEST_F(GeoCountryTest, ValuesDecodeByTheirTypes) {
  auto decoded = [](Bytes bytes) {
    std::size_t cursor = 0;
    return GeoCountry::decode(bytes, cursor, 0);
  };
  Bytes uint128 = {0x10, 0x03};
  for (int i = 0; i < 16; ++i) uint128.push_back(static_cast<std::uint8_t>(i + 1));
  EXPECT_EQ(decoded(uint128)->value, (GeoCountry::Value{std::uint64_t{0x090a0b0c0d0e0f10}}.value));
  EXPECT_EQ(decoded({0x04, 0x01, 0xff, 0xff, 0xff, 0xff})->value, GeoCountry::Value{std::int64_t{-1}}.value);
  EXPECT_EQ(decoded({0x03, 0x01, 0xff, 0xff, 0xff})->value, GeoCountry::Value{std::int64_t{16777215}}.value);
  EXPECT_EQ(decoded({0x01, 0x07})->value, GeoCountry::Value{true}.value);
  EXPECT_EQ(decoded({0x42, 'o', 0xff})->value, GeoCountry::Value{std::string("o\uFFFD")}.value);
  auto keyIsANumber = decoded({0xE1, 0xA1, 0x05, 0x41, 'x'});
  ASSERT_FALSE(keyIsANumber);
  EXPECT_EQ(keyIsANumber.error().kind, Kind::notMaxMind);
  auto later = decoded({0xE2, 0x41, 'k', 0x41, 'a', 0x41, 'k', 0x41, 'b'});
  EXPECT_EQ(later->find("k")->value, GeoCountry::Value{std::string("b")}.value);  // a key met twice: the later value
}

// Hostile files end as failures: a pointer to itself, a pointer chain that fans out, counts past the
// file, and every truncation of a sound file.
TEST_F(GeoCountryTest, HostileFilesFailCleanly) {
  auto decoded = [](const Bytes& bytes) {
    std::size_t cursor = 0;
    return GeoCountry::decode(bytes, cursor, 0);
  };
  EXPECT_EQ(decoded({0x20, 0x00}).error().kind, Kind::malformed);  // points at itself
  EXPECT_EQ(decoded({0x20, 0x09}).error().kind, Kind::malformed);  // past the end
  EXPECT_EQ(decoded({0xFF, 0xFF, 0xFF, 0xFF}).error().kind, Kind::malformed);  // a map of 16 million entries
  EXPECT_EQ(decoded({0x5D}).error().kind, Kind::malformed);  // a string whose size byte is missing
  // Twenty levels, each an array of eight pointers to the next: 8^20 values from 360 bytes.
  Bytes fan;
  for (int level = 0; level < 20; ++level) {
    const std::size_t next = fan.size() + 18;
    fan.insert(fan.end(), {0x08, 0x04});
    for (int i = 0; i < 8; ++i) fan.insert(fan.end(), {static_cast<std::uint8_t>(0x20 | (next >> 8)), static_cast<std::uint8_t>(next & 0xff)});
  }
  fan.insert(fan.end(), {0x41, 'x'});
  EXPECT_EQ(decoded(fan).error().kind, Kind::malformed);

  const std::uint8_t marker[] = {0xAB, 0xCD, 0xEF, 'M', 'a', 'x', 'M', 'i', 'n', 'd', '.', 'c', 'o', 'm'};
  Bytes selfPointing(std::begin(marker), std::end(marker));
  selfPointing.insert(selfPointing.end(), {0x20, 0x00});
  EXPECT_EQ(GeoCountry::fromBytes(selfPointing).error().kind, Kind::malformed);
  EXPECT_EQ(GeoCountry::fromBytes({1, 2, 3}).error().kind, Kind::notMaxMind);

  const Bytes sound = bytes("v6-24.mmdb");
  int opened = 0;
  for (std::size_t length = 0; length < sound.size(); ++length) {
    auto reader = GeoCountry::fromBytes(Bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(length)));
    if (!reader) continue;
    ++opened;  // a cut inside the metadata's tail may still read; lookups must then stay in bounds
    for (const char* address : {"81.2.69.1", "2001:db8::1", "10.0.0.1", "::"}) (void)reader->record(address);
  }
  EXPECT_LT(opened, 8);
  EXPECT_EQ(GeoCountry::open(file("missing.mmdb")).error().kind, Kind::file);
}

TEST(GeoDatabase, LocalRangesAndFlags) {
  for (const char* local : {"10.1.2.3", "172.31.255.1", "192.168.0.9", "127.0.0.1", "169.254.10.10", "100.64.0.1", "::1",
                            "[::1]", "fd00::5", "fe80::1", "::ffff:192.168.1.5"}) {
    EXPECT_TRUE(GeoDatabase::isLocal(local)) << local;
  }
  for (const char* remote : {"172.32.0.1", "100.128.0.1", "8.8.8.8", "::ffff:8.8.8.8", "2001:db8::1", "::", "fe80::1%eth0", "x"}) {
    EXPECT_FALSE(GeoDatabase::isLocal(remote)) << remote;
  }
  EXPECT_EQ(GeoDatabase::Place{.isoCode = "DE"}.flag(), "\U0001F1E9\U0001F1EA");
  EXPECT_EQ(GeoDatabase::Place{.isoCode = "de"}.flag(), "\U0001F1E9\U0001F1EA");
  EXPECT_EQ(GeoDatabase::Place{.isoCode = "DEU"}.flag(), std::nullopt);
  EXPECT_EQ(GeoDatabase::Place{.isoCode = ""}.flag(), std::nullopt);
  EXPECT_EQ(GeoDatabase::Place{}.flag(), std::nullopt);
  EXPECT_EQ(GeoDatabase::Place{.isoCode = "12"}.flag()->size(), 8u);  // two symbols, no flag
}

TEST_F(GeoCountryTest, PlacesComeFromTheFirstDatabaseFound) {
  GeoDatabase database({file("missing.mmdb"), file("v6-24.mmdb")});
  EXPECT_EQ(database.place("192.168.1.20"), GeoDatabase::Place{.localNetwork = true});
  EXPECT_EQ(database.place("81.2.69.160"), (GeoDatabase::Place{.country = "United Kingdom", .isoCode = "GB"}));
  EXPECT_EQ(database.place("8.8.8.8").note, "no record for this address");
  EXPECT_EQ(database.place("fe80::1%eth0").note, "no record for this address");

  std::ofstream(file("not-mmdb.mmdb")) << "plain text";
  GeoDatabase refused({file("not-mmdb.mmdb"), file("v6-24.mmdb")});
  EXPECT_EQ(refused.place("81.2.69.160").note, "country database unreadable: notMaxMind");

  GeoDatabase none({file("nowhere.mmdb")});
  EXPECT_EQ(none.place("81.2.69.160").note, "no country database (dbip-country-lite.mmdb)");
  fs::copy_file(file("v6-24.mmdb"), file("nowhere.mmdb"));
  EXPECT_EQ(none.place("81.2.69.160").note, "no country database (dbip-country-lite.mmdb)");  // never retried
  EXPECT_EQ(none.place("127.0.0.1"), GeoDatabase::Place{.localNetwork = true});
}

}  // namespace
}  // namespace tamsel::player
