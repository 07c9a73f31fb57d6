#pragma once
// Brannet, the small streaming draft model of a pack ("brannet.safetensors"): a safetensors file
// whose metadata "format" is "tamsel-brannet/1". No network layout is known to this build, so the
// model is its arrays and metadata; the streaming drafter holds it (see README.md).
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "mx/mx.h"

namespace tamsel::engine {

// Why a draft-model file could not be used: `read`, the array layer's load error with its text
// unchanged (a missing file, a folder, a malformed file); `format`, the file is not a draft model
// ("brannet: <file>: format <tag or none>").
struct BrannetError {
  enum class Kind { read, format };
  Kind kind;
  std::string text;
  std::string description() const { return text; }
};

class Brannet {
 public:
  static constexpr const char* format = "tamsel-brannet/1";

  // Loads the file itself (not its folder), converting its floating-point arrays to `dtype`
  // (integer arrays, such as packed quantised weights, keep their type).
  static std::expected<Brannet, BrannetError> load(const std::filesystem::path& pack, mx::Dtype dtype);

  // Every array of the file, by tensor name.
  const std::unordered_map<std::string, mx::array>& weights() const { return weights_; }
  // The file's metadata strings, "format" among them.
  const std::unordered_map<std::string, std::string>& metadata() const { return metadata_; }

 private:
  Brannet(std::unordered_map<std::string, mx::array> weights, std::unordered_map<std::string, std::string> metadata)
      : weights_(std::move(weights)), metadata_(std::move(metadata)) {}

  std::unordered_map<std::string, mx::array> weights_;
  std::unordered_map<std::string, std::string> metadata_;
};

}  // namespace tamsel::engine
