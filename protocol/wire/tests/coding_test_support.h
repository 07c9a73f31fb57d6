#pragma once
// Helpers for the protocol's coding tests: a value's exact wire text, reading one back, and the
// values and messages several tests share.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/os/json.h"
#include "platform/os/uuid.h"
#include "protocol/wire/identifiers.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::protocol::testing {

// What reading a case-keyed object says when it has no case key or more than one.
inline const std::string kWrongCount = "Invalid number of keys found, expected one.";

// One job's identifier and its exact wire text.
inline const JobID kJob{*platform::Uuid::parse("0A1B2C3D-0000-4000-8000-000000000001")};
inline const std::string kJobJSON = R"({"rawValue":"0A1B2C3D-0000-4000-8000-000000000001"})";

// A text's bytes, as the envelopes read them.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class T>
std::string wireText(const T& value) {
  auto text = platform::wireJSON(encode(value));
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error().description());
  return text.value_or("");
}

// Reads `text` as a T; the test fails when it does not read.
template <class T>
T read(std::string_view text) {
  auto value = decodeText<T>(text);
  EXPECT_TRUE(value.has_value()) << text << ": " << (value ? "" : value.error().description());
  return value ? *value : T{};
}

// The error that reading `text` as a T gives; the test fails when it reads.
template <class T>
DecodeError readError(std::string_view text) {
  auto value = decodeText<T>(text);
  EXPECT_FALSE(value.has_value()) << text << " read unexpectedly";
  return value ? DecodeError{} : value.error();
}

// Writes `value`, checks the exact text, reads it back and checks equality.
template <class T>
void expectRoundTrip(const T& value, std::string_view expected) {
  const std::string text = wireText(value);
  EXPECT_EQ(text, expected);
  EXPECT_TRUE(read<T>(text) == value) << text;
}

}  // namespace tamsel::protocol::testing
