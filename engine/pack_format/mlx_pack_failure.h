#pragma once
// MLXPack::Failure: the model-pack format error. Its one case, `format`, carries the message that is
// also its description, unchanged (tools and logs show it as it stands).
#include <expected>
#include <string>
#include <utility>

namespace tamsel::engine::MLXPack {

struct Failure {
  std::string message;

  static Failure format(std::string message) { return Failure{std::move(message)}; }
  const std::string& description() const { return message; }
};

// A format failure with `message`, as the error of a result.
inline std::unexpected<Failure> formatFailure(std::string message) {
  return std::unexpected(Failure::format(std::move(message)));
}

}  // namespace tamsel::engine::MLXPack
