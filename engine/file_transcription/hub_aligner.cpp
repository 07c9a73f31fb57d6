#include "engine/file_transcription/hub_aligner.h"

#include <cctype>

#include <nlohmann/json.hpp>

#include "engine/model/model_loading.h"
#include "engine/offline/forced_aligner.h"
#include "engine/pack_format/chunked_pack.h"
#include "platform/base/file.h"

namespace tamsel::engine::FileTranscription::HubAligner {
namespace {

std::string plainLowerCase(std::string_view text) {
  std::string name;
  for (const char c : text)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')
      name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::string notDownloadedText() {
  return "The forced aligner that times the words (" + std::string(ForcedAligner::repo) +
         ") is not downloaded yet: get it with \"" + std::string(fetchCommand) + "\"";
}

std::string packName(const std::filesystem::path& snapshot) {
  std::filesystem::path folder = snapshot.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  return plainLowerCase(repositoryName(ForcedAligner::repo)) + "-" + plainLowerCase(folder.filename().string()).substr(0, 12);
}

bool isAlignerCheckpoint(const std::filesystem::path& folder) {
  const auto text = platform::readFileText(folder / "config.json", platform::file_limits::document);
  if (!text) return false;
  const auto config = nlohmann::json::parse(*text, nullptr, false);
  if (!config.is_object()) return false;
  const auto thinker = config.find("thinker_config");
  if (thinker == config.end() || !thinker->is_object()) return false;
  const auto type = thinker->find("model_type");
  return type != thinker->end() && type->is_string() && type->get<std::string>() == "qwen3_forced_aligner";
}

std::expected<ModelSource, std::string> source(const std::filesystem::path& packsRoot) {
  std::error_code error;
  const auto installed = [&](const std::filesystem::path& pack) {
    const auto status = std::filesystem::symlink_status(pack, error);
    return !error && std::filesystem::is_directory(status) && ChunkedPack::has(ForcedAligner::packWeights, pack);
  };
  if (const auto own = packsRoot / folderPackName; installed(own))
    return ModelSource{own, std::string(folderPackName), std::string(ForcedAligner::modelID), std::nullopt};
  const auto snapshot = resolveHFCachePath(std::string(ForcedAligner::repo));
  if (!snapshot || !std::filesystem::is_directory(*snapshot, error)) return std::unexpected(notDownloadedText());
  const std::string name = packName(*snapshot);
  const auto pack = packsRoot / name;
  if (installed(pack))
    return ModelSource{pack, name, std::string(ForcedAligner::modelID), std::nullopt};
  return ModelSource{*snapshot, std::nullopt, std::string(ForcedAligner::modelID), std::nullopt};
}

std::expected<void, std::string> writePack(const std::filesystem::path& snapshot, const std::filesystem::path& destination) {
  auto aligner = ForcedAligner::checkpoint(snapshot, mx::bfloat16);
  if (!aligner) return std::unexpected("load the aligner from " + snapshot.string() + ": " + description(aligner.error()));
  (*aligner)->quantize(packBits, packGroupSize);
  if (auto written = (*aligner)->exportPack(destination, snapshot); !written)
    return std::unexpected("write the aligner pack " + destination.string() + ": " + written.error());
  return {};
}

}  // namespace tamsel::engine::FileTranscription::HubAligner
