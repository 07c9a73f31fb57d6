#pragma once
// Helpers for the protocol's coding tests: a value's exact wire text, and reading one back.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/os/json.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::protocol::testing {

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
