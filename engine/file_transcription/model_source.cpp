#include "engine/file_transcription/model_source.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "engine/pack_format/chunked_pack.h"
#include "platform/os/crypto.h"

namespace tamsel::engine::FileTranscription {
namespace {

std::expected<std::string, ModelLoadError> fileDigest(const std::filesystem::path& file) {
  const auto digest = platform::sha256OfFile(file);
  if (!digest) return std::unexpected(ModelLoadError::fileSystem{digest.error()});
  return platform::hexText(*digest);
}

}  // namespace

std::string ModelLoadError::description() const {
  return visit([](const auto& error) -> std::string {
    using Case = std::remove_cvref_t<decltype(error)>;
    if constexpr (std::is_same_v<Case, unrecognized>) {
      return error.directory.string() + " is not an " +
             (error.role == ASRModelRole::transcription ? "MLX pack" : "aligner pack") + " or a checkpoint directory";
    } else if constexpr (std::is_same_v<Case, missingFile>) {
      return error.file.string() + " is missing";
    } else if constexpr (std::is_same_v<Case, pack>) {
      return describe(error.error);
    } else if constexpr (std::is_same_v<Case, aligner>) {
      return engine::description(error.error);
    } else {
      return error.error.description();
    }
  });
}

namespace ModelSources {

std::filesystem::path standardized(const std::filesystem::path& directory) {
  std::filesystem::path out = directory.lexically_normal();
  if (out.filename().empty() && out.has_relative_path()) out = out.parent_path();
  return out;
}

std::string precisionText(const DecoderQuantization::Format& format) {
  switch (format.mode) {
    case mx::QuantizationMode::mxfp4: return "mxfp4";
    case mx::QuantizationMode::mxfp8: return "mxfp8";
    case mx::QuantizationMode::nvfp4: return "nvfp4";
    default: return "affine" + std::to_string(format.bits) + "-g" + std::to_string(format.groupSize);
  }
}

std::string precisionText(const DecoderQuantization& quantization) {
  if (quantization.floating) return "bf16";  // as for an unquantized encoder; the formats are unused
  if (quantization.attention == quantization.mlp && quantization.mlp == quantization.embedding)
    return precisionText(quantization.attention);
  return "attn=" + precisionText(quantization.attention) + ",mlp=" + precisionText(quantization.mlp) +
         ",embed=" + precisionText(quantization.embedding);
}

std::expected<std::string, ModelLoadError> packFileDigest(const std::filesystem::path& directory,
                                                          const std::string& file) {
  std::error_code ignored;
  if (std::filesystem::exists(directory / file, ignored)) return fileDigest(directory / file);
  const auto layout = ChunkedPack::layout(directory);
  if (!layout) return std::unexpected(ModelLoadError::pack{layout.error()});
  if (*layout)
    for (const auto& entry : (*layout)->files)
      if (entry.path == file) return entry.sha256;
  return std::unexpected(ModelLoadError::missingFile{directory / file});
}

std::expected<std::string, ModelLoadError> checkpointDigest(const std::filesystem::path& directory) {
  std::error_code error;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(".safetensors")) names.push_back(name);
  }
  if (error) return std::unexpected(ModelLoadError::fileSystem{{"list", directory, error}});
  std::ranges::sort(names);
  std::string lines;
  for (const auto& name : names) {
    const auto digest = fileDigest(directory / name);
    if (!digest) return std::unexpected(digest.error());
    lines += name + " " + *digest + "\n";
  }
  return platform::hexText(platform::sha256({reinterpret_cast<const std::uint8_t*>(lines.data()), lines.size()}));
}

std::expected<std::string, ModelLoadError> vocabularyDigest(const std::filesystem::path& directory) {
  return fileDigest(directory / "vocab.json");
}

std::string checkpointName(const std::filesystem::path& directory) {
  std::vector<std::string> parts;
  for (const auto& part : standardized(directory)) parts.push_back(part.string());
  if (parts.size() > 2 && parts[parts.size() - 2] == "snapshots" && parts[parts.size() - 3].starts_with("models--")) {
    std::string repo = parts[parts.size() - 3].substr(8);
    for (size_t at = repo.find("--"); at != std::string::npos; at = repo.find("--", at + 1)) repo.replace(at, 2, "/");
    return repo + "@" + parts.back();
  }
  return parts.empty() ? std::string() : parts.back();
}

}  // namespace ModelSources

WeightsHashCache& WeightsHashCache::shared() {
  static WeightsHashCache cache;
  return cache;
}

std::expected<std::string, ModelLoadError> WeightsHashCache::weights(const std::filesystem::path& directory) {
  const std::filesystem::path key = ModelSources::standardized(directory);
  {
    const std::lock_guard guard(lock_);
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
  }
  auto digest = ModelSources::packFileDigest(key, "model.safetensors");
  if (!digest) return digest;
  const std::lock_guard guard(lock_);
  known_[key] = *digest;
  return digest;
}

}  // namespace tamsel::engine::FileTranscription
