#include "engine/vad/brannet.h"

#include <system_error>

namespace tamsel::engine {

std::expected<Brannet, BrannetError> Brannet::load(const std::filesystem::path& pack, mx::Dtype dtype) {
  std::error_code ignored;
  if (std::filesystem::is_directory(pack, ignored)) {
    return std::unexpected(BrannetError{BrannetError::Kind::read, "brannet: " + pack.string() + " is a folder, not the model file"});
  }
  mx::SafetensorsLoad file;
  try {
    file = mx::load_safetensors(pack.string(), mx::Device(mx::Device::cpu));
  } catch (const mx::Error& error) {
    return std::unexpected(BrannetError{BrannetError::Kind::read, error.description()});
  }
  auto& [arrays, metadata] = file;
  const auto tag = metadata.find("format");
  if (tag == metadata.end() || tag->second != format) {
    return std::unexpected(BrannetError{BrannetError::Kind::format, "brannet: " + pack.string() + ": format " +
                                                                        (tag == metadata.end() ? "none" : tag->second)});
  }
  for (auto& [name, array] : arrays) {
    if (mx::issubdtype(array.dtype(), mx::floating)) array = mx::astype(array, dtype);
    mx::eval(array);
  }
  return Brannet(std::move(arrays), std::move(metadata));
}

}  // namespace tamsel::engine
