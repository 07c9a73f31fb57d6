#include "app/settings/views/pages/engine_configuration.h"

#include <utility>
#include <variant>

#include "engine/adapter/chosen_languages.h"
#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::app::settings_pages {
namespace {

using engine::DecoderQuantization;
using engine::adapter::ModelSource;
namespace Settings = engine::adapter::QwenEngineSettings;

std::optional<std::filesystem::path> loadedPack() {
  return engine::adapter::QwenEngineState::loadedPackState().get();
}

std::string label(const std::optional<DecoderQuantization::Format>& format) {
  if (!format) return "bf16";
  const std::string text = format->description();
  if (format->mode == mx::QuantizationMode::affine && text == std::to_string(format->bits)) return text + "-bit";
  return text;
}

std::string label(const DecoderQuantization& quant) {
  // A floating decoder's three formats are placeholders: its own text ("none", "VORTEL packed") says it.
  if (!quant.floating && quant.attention == quant.mlp && quant.mlp == quant.embedding) return label(quant.attention);
  return quant.description();
}

// The folder's path without "." and ".." steps or a trailing "/", so two spellings of one folder compare equal.
std::filesystem::path standardised(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  return normal.has_filename() || !normal.has_relative_path() ? normal : normal.parent_path();
}

std::string lastComponent(const std::filesystem::path& path) { return standardised(path).filename().string(); }

struct Precision {
  std::string precision;
  std::optional<std::string> provenance;
};

Precision packPrecision(const std::filesystem::path& pack, bool draftEnabled) {
  auto header = engine::MLXPack::header(pack);
  if (!header) return {"Unreadable", engine::describe(header.error())};
  const std::string draft = header->hasDraftHead ? (draftEnabled ? "draft head on" : "draft head off") : "no draft head";
  Precision result{label(header->decoderQuant) + " decoder · " + label(header->encoderQuant) + " encoder · " + draft, {}};
  for (const auto& [title, key] : {std::pair{"Decoder weights", "decoder_weights"}, std::pair{"Draft head", "draft_head"}}) {
    auto found = header->metadata.find(key);
    if (found == header->metadata.end() || found->second.empty()) continue;
    std::string piece = std::string(title) + " " + std::filesystem::path(found->second).stem().string();
    result.provenance = result.provenance ? *result.provenance + " · " + piece : piece;
  }
  return result;
}

std::string checkpointPrecision(const engine::adapter::CheckpointSource& checkpoint, bool draftEnabled) {
  std::error_code error;
  const bool draftFile = std::filesystem::exists(checkpoint.draftHead, error);
  return (checkpoint.decoderQuant ? label(*checkpoint.decoderQuant) : std::string("unreadable")) + " decoder · " +
         label(checkpoint.encoder) + " encoder · draft head " + (draftEnabled && draftFile ? "on" : "off");
}

std::string languagesText(const std::vector<std::string>& selected) {
  if (selected.size() == 1) return selected.front() + " (forced)";
  std::string joined;
  for (const auto& entry : selected) joined += (joined.empty() ? "" : ", ") + entry;
  return "The model names it, among " + joined + " (header limited to them)";
}

}  // namespace

std::optional<std::filesystem::path> EngineConfiguration::packURL(const platform::UserDefaults* suite) {
  if (auto loaded = loadedPack()) return loaded;
  auto source = Settings::modelSource(suite);
  if (auto* local = std::get_if<ModelSource::LocalPack>(&source.kind)) return local->folder;
  return std::nullopt;
}

EngineConfiguration EngineConfiguration::read(const platform::UserDefaults* suite, const platform::UserDefaults* standard) {
  EngineConfiguration config;
  const auto loaded = loadedPack();
  const auto source = Settings::modelSource(suite);
  config.pack = packURL(suite);

  if (auto* local = std::get_if<ModelSource::LocalPack>(&source.kind)) {
    config.source = "Local pack (tamsel.asr.pack)";
    if (loaded && standardised(*loaded) != standardised(local->folder))
      config.source += " now names " + lastComponent(local->folder) + ": loaded on restart";
    config.model = lastComponent(local->folder);
  } else if (auto* registry = std::get_if<ModelSource::Registry>(&source.kind); registry && registry->id) {
    config.source = "Registry pack " + *registry->id + " (tamsel.asr.packID)";
    config.model = *registry->id;
  } else if (registry) {
    // The registry's default for this platform.
    config.source = "The registry's Linux default";
    config.model = "Registry default";
  } else {
    config.source = "Developer checkpoint (tamsel.asr.decoderWeights, tamsel.asr.encoderQuant)";
    auto weights = Settings::checkpoint(suite).weights;
    config.model = weights ? weights->stem().string() : "Hugging Face checkpoint";
  }
  if (loaded) config.model = lastComponent(*loaded);
  else config.source += ", not loaded yet";

  const bool draftEnabled = Settings::draftHeadEnabled(suite);
  if (config.pack) {
    auto [precision, provenance] = packPrecision(*config.pack, draftEnabled);
    config.precision = std::move(precision);
    config.provenance = std::move(provenance);
  } else if (std::holds_alternative<ModelSource::Checkpoint>(source.kind)) {
    config.precision = checkpointPrecision(Settings::checkpoint(suite), draftEnabled);
  } else {
    config.precision = "Read from the pack once it is installed";
  }

  const auto encoder = Settings::encoderPolicy(suite);
  config.pulseFrames = encoder.pulseFrames.value_or(100);
  config.encoder = encoder.description();
  config.decode = Settings::decodePolicy(suite).description();
  config.languages = languagesText(engine::adapter::ChosenLanguages::load(suite ? suite : standard));
  config.cacheLimit = static_cast<int64_t>(engine::InferenceService::cacheLimitBytes());
  return config;
}

}  // namespace tamsel::app::settings_pages
