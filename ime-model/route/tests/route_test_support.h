#pragma once
// Fixed identifiers and readable failure output for the route machines' tests.
#include <cstdio>
#include <ostream>
#include <random>
#include <string>

#include "platform/os/uuid.h"

namespace tamsel::ime_model {

// The identifier whose last twelve digits are `n` in decimal: easy to read in a failure.
inline platform::Uuid testUuid(unsigned n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012u", n);
  return *platform::Uuid::parse(text);
}

// The first two operations of the tables: testUuid(1) and testUuid(2).
namespace testing {
inline const platform::Uuid A = testUuid(1);
inline const platform::Uuid B = testUuid(2);
}  // namespace testing

// Prints a value of the machines' enumerations with payloads by its case name.
template <class T>
  requires requires(const T& value) { value.caseName(); }
void PrintTo(const T& value, std::ostream* os) {
  *os << value.caseName();
}

}  // namespace tamsel::ime_model

namespace tamsel::platform {
inline void PrintTo(const Uuid& uuid, std::ostream* os) { *os << uuid.uuidString(); }
}  // namespace tamsel::platform
