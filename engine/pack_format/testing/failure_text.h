#pragma once
// Test support: the description of a failed pack-road result (any layer's error or a PackError), or
// "(no failure)", so that a test compares the whole text with one EXPECT_EQ.
#include <string>

#include "engine/pack_format/pack_error.h"

namespace tamsel::engine::packs::testing {

std::string failureOf(const auto& result) {
  if (result) return "(no failure)";
  if constexpr (requires { describe(result.error()); }) {
    return describe(result.error());
  } else {
    return std::string(result.error().description());
  }
}

}  // namespace tamsel::engine::packs::testing
