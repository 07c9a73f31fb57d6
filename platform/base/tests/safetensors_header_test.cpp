#include "platform/base/safetensors_header.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

using Kind = SafetensorsHeaderError::Kind;

// An 8-byte little-endian length, then `body` (which may be shorter or longer than the length).
std::vector<std::uint8_t> file(std::uint64_t length, const std::string& body) {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>((length >> (8 * i)) & 0xff);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST(SafetensorsHeader, ParsesTheObjectAndFindsTheDataArea) {
  const std::string header = R"({"a":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}}  )";
  const auto bytes = file(header.size(), header + "DATA");
  const auto parsed = parseSafetensorsHeader(bytes);
  ASSERT_TRUE(parsed) << parsed.error().description();
  EXPECT_EQ(parsed->object["a"]["dtype"], "F32");
  EXPECT_EQ(std::string(parsed->data.begin(), parsed->data.end()), "DATA");
}

TEST(SafetensorsHeader, RefusesEachMalformedPrefix) {
  const std::string object = R"({"a":1})";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"seven bytes", std::vector<std::uint8_t>(7, 0), Kind::tooShort},
      {"zero length", file(0, object), Kind::badLength},
      {"length at the limit", file(safetensorsHeaderLimit, object), Kind::badLength},
      {"length 2^64 - 1", file(UINT64_MAX, object), Kind::badLength},
      {"length past the end", file(object.size() + 1, object), Kind::badLength},
      {"not JSON", file(3, "abc"), Kind::notJSON},
      {"trailing garbage inside the length", file(object.size() + 1, object + "x"), Kind::notJSON},
      {"an array", file(2, "[]"), Kind::notObject},
  };
  for (const auto& c : cases) {
    const auto parsed = parseSafetensorsHeader(c.bytes);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.what;
  }
}

TEST(SafetensorsHeader, ACallersOwnLimitIsExclusive) {
  const std::string object = R"({"a":1})";
  EXPECT_TRUE(parseSafetensorsHeader(file(object.size(), object), object.size() + 1));
  const auto atLimit = parseSafetensorsHeader(file(object.size(), object), object.size());
  ASSERT_FALSE(atLimit);
  EXPECT_EQ(atLimit.error().kind, Kind::badLength);
}

}  // namespace
}  // namespace tamsel::platform
