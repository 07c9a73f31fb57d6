#pragma once
// MLXPack::Failure: the model-pack format error. Its one case, `format`, carries the message that is
// also its description, unchanged (tools and logs show it as it stands).
#include <string>
#include <utility>

namespace tamsel::engine::MLXPack {

struct Failure {
  std::string message;

  static Failure format(std::string message) { return Failure{std::move(message)}; }
  const std::string& description() const { return message; }
};

}  // namespace tamsel::engine::MLXPack
