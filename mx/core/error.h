#pragma once
// The error mx throws where mlx raises one: a shape mismatch, a bad argument, a malformed file.
#include <stdexcept>
#include <string>

namespace tamsel::mx {

// A catchable error with a readable text that names the operation ("[reshape] Cannot reshape …").
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  std::string description() const { return what(); }
};

[[noreturn]] inline void fail(const std::string& message) { throw Error(message); }

}  // namespace tamsel::mx
