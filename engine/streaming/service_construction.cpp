// Construction of the inference service: the loading constructors, the designated one (vocabulary,
// lexicon, memory, load report) and the sharing one.
#include <charconv>
#include <cstdio>
#include <iostream>

#include "engine/model/array_cache_limit.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/packs/loading/pack_companions.h"
#include "engine/streaming/inference_service.h"
#include "engine/tokenizer/token_map.h"
#include "engine/vortel/vortel_linear.h"
#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

const RingLayout kBaseLayout{9, 104, 6, 3, 45};

// Shortest round-trip text, with ".0" on whole numbers (6.0).
std::string decimal(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  std::string out(text, end);
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string commitText(const std::optional<InferenceService::CommitConfig>& commit) {
  if (!commit) return "rewind mode";
  const std::string slide =
      commit->lookahead ? std::to_string(commit->slideChunks) + "x100 lookahead " + std::to_string(*commit->lookahead)
                        : "off";
  return "commit mode pulse=" + std::to_string(commit->pulseMs) + "ms margin=" + decimal(commit->margin) +
         " punct=" + decimal(commit->punctTop1) + " slide=" + slide;
}

bool hasVortelLinear(const Qwen3AudioEncoder& encoder) {
  for (const auto& [path, module] : encoder.named_modules())
    if (dynamic_cast<const VortelLinear*>(module.get())) return true;
  return false;
}

std::unexpected<ServiceLoadError> vocabularyRefused(const std::filesystem::path& vocab) {
  return std::unexpected(ServiceLoadError(InferenceError::tokenizerUnavailable(vocab.string() + " not found or not a token map")));
}

// Gives the module its own copy of every parameter that still points into a checkpoint file. After the
// decoder is quantised only the encoder and the norms do, but each keeps its whole shard mapped, and the
// pages read while loading counted as the process's, for as long as the service lives.
void ownMappedParameters(mx::nn::Module& module) {
  mx::nn::ParameterList owned;
  for (auto& [name, value] : module.flattened_parameters())
    if (value.buffer()->deleter) owned.emplace_back(name, mx::copy(value));
  if (!owned.empty()) module.update(owned, mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
}

std::expected<void, ServiceLoadError> convertParameters(mx::nn::Module& module, mx::Dtype dtype) {
  mx::nn::ParameterList converted;
  for (auto& [name, value] : module.flattened_parameters()) converted.emplace_back(name, mx::astype(value, dtype));
  try {
    module.update(converted, mx::nn::Verify::noUnusedKeys);
  } catch (const mx::Error& error) {
    return std::unexpected(TensorLoadError{error.what()});
  }
  return {};
}

}  // namespace

std::string description(const ServiceLoadError& error) { return describeLoadError(error); }

std::expected<void, ServiceLoadError> InferenceService::overlayDecoderWeights(Qwen3Decoder& decoder,
                                                                             const DecoderQuantization& quant,
                                                                             const std::filesystem::path& file) {
  mx::SafetensorsLoad loaded;
  try {
    loaded = mx::load_safetensors(file.string());
  } catch (const mx::Error& error) {
    return std::unexpected(TensorLoadError{error.what()});
  }
  const auto& metadata = loaded.second;
  const auto value = [&](const char* key) -> std::optional<std::string> {
    auto found = metadata.find(key);
    return found == metadata.end() ? std::nullopt : std::optional(found->second);
  };
  for (const auto* format : {&quant.attention, &quant.mlp, &quant.embedding}) {
    if (value("bits") == std::to_string(format->bits) && value("group_size") == std::to_string(format->groupSize) &&
        value("mode") == std::string(mx::quantization_mode_name(format->mode)))
      continue;
    return std::unexpected(InferenceError::decoderWeightsMismatch(
        file.string() + " is " + value("bits").value_or("?") + "-bit group " + value("group_size").value_or("?") +
        "; the decoder is quantized " + quant.description()));
  }
  try {
    decoder.update(mx::nn::ParameterList(loaded.first.begin(), loaded.first.end()),
                   mx::nn::Verify::noUnusedKeys | mx::nn::Verify::shapeMismatch);
  } catch (const mx::Error& error) {
    return std::unexpected(TensorLoadError{error.what()});
  }
  return {};
}

size_t InferenceService::cacheLimitBytes() { return arrayCacheLimitBytes(); }

void InferenceService::setCacheLimit(int64_t bytes) { setArrayCacheLimit(bytes); }

InferenceService::Memory InferenceService::memory() {
  return {mx::get_active_memory(), mx::get_cache_memory(), mx::get_peak_memory()};
}

InferenceService::Memory InferenceService::releaseCache() {
  mx::clear_cache();
  return memory();
}

InferenceService::InferenceService(Towers towers, const DesignatedOptions& options, platform::Clock& clock)
    : decoder(std::move(towers.decoder)),
      encoder(std::move(towers.encoder)),
      clock_(clock),
      commit_(options.commit),
      decoderQuant_(options.decoderQuant),
      encoderQuant_(options.encoderQuant),
      vocabURL_(options.vocab) {}

std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> InferenceService::make(
    Towers towers, const DesignatedOptions& options, platform::Clock& clock) {
  TAMSEL_CHECK(towers.decoder && towers.encoder, "a service needs both towers");
  const auto start = options.start.value_or(clock.now());
  std::unique_ptr<InferenceService> service(new InferenceService(std::move(towers), options, clock));
  if (auto prepared = service->prepare(options, start); !prepared) return std::unexpected(prepared.error());
  return service;
}

std::expected<void, ServiceLoadError> InferenceService::prepare(const DesignatedOptions& options,
                                                                platform::Clock::Instant start) {
  if (options.fuseEncoder) {
    encoderFusion_ = std::make_shared<EncoderFusion>();
    fuseLayers(*encoder, *encoderFusion_);
  }
  // A decoder shared with another service already runs compiled and fused: it is left as it is.
  if (options.fuseProjections && !decoder->projectionsFused() && !decoder->compiledMLPEnabled())
    decoder->fuseProjections();
  decoder->enableCompiledMLP();

  const auto refused = [&] { return vocabularyRefused(vocabURL_); };
  auto vocabMap = readTokenMap(vocabURL_);
  if (!vocabMap) return refused();
  for (const auto& [token, id] : *vocabMap) tokenBytes_[id] = tokenTextBytes(token);
  commitVocab_ = CommitVocab(std::move(*vocabMap));

  auto lexicon = options.lexiconCandidates ? Lexicon::bundled(*options.lexiconCandidates) : Lexicon::bundled();
  if (!lexicon) return std::unexpected(lexicon.error());
  lexicon_ = std::move(*lexicon);

  const size_t cleared = mx::get_cache_memory();
  mx::clear_cache();
  mx::set_cache_limit(arrayCacheLimitBytes());
  loadMemory_ = {mx::get_active_memory(), cleared};

  const std::string encoderText =
      hasVortelLinear(*encoder) ? "VORTEL packed" : encoderQuant_ ? encoderQuant_->description() : "bf16";
  const double seconds = std::chrono::duration<double>(clock_.now() - start).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
  loadReport_ = "InferenceService: active " + std::to_string(loadMemory_.first >> 20) + " MB, cleared " +
                std::to_string(loadMemory_.second >> 20) + " MB of load-time cache\n" +
                "InferenceService: loaded Qwen3-ASR-" + (decoder->config.hiddenSize == 1024 ? "0.6B" : "1.7B") +
                " (decoder " + decoderQuant_.description() + ", encoder " + encoderText + ", " +
                (decoder->compiledMLPEnabled() ? "compiled MLP" : "MLP uncompiled") + ", " + commitText(commit_) +
                ") in " + elapsed + "s\n";
  std::cerr << loadReport_ << std::flush;
  return {};
}

std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> InferenceService::load(const LoadOptions& options,
                                                                                       platform::Clock& clock) {
  const auto start = clock.now();
  if (options.pack) {
    const auto& dir = *options.pack;
    auto contents = MLXPack::load(dir);
    if (!contents) return std::unexpected(contents.error());
    auto service = make({contents->model.decoder, contents->model.encoder},
                        {.vocab = dir / MLXPack::vocabFile,
                         .start = start,
                         .commit = options.commit,
                         .decoderQuant = contents->decoderQuant,
                         .encoderQuant = contents->encoderQuant,
                         .fuseProjections = options.fuseProjections,
                         .fuseEncoder = options.fuseEncoder},
                        clock);
    if (!service) return service;
    if (!contents->draft.empty()) {
      auto head = DraftHead::make(contents->draft, dir.string(), std::nullopt);
      if (!head) return std::unexpected(head.error());
      (*service)->draftHead = std::move(*head);
    }
    if (options.loadCompanions) {
      auto companions = MLXPack::companions(dir, options.timingHeadFile);
      if (!companions) return std::unexpected(companions.error());
      if (companions->timingHead) (*service)->timingHead = std::make_shared<const TimingHead>(std::move(*companions->timingHead));
      if (companions->drafter) (*service)->streamingDrafter = std::make_shared<StreamingDrafter>(std::move(*companions->drafter));
    }
    (*service)->packDirectory_ = dir;
    return service;
  }

  const auto folder = resolveHFCachePath(options.checkpointRepository);
  if (!folder) return std::unexpected(InferenceError::modelNotFound(repositoryName(options.checkpointRepository)));
  const auto vocab = checkpointVocabulary(*folder, options.checkpointRepository);
  // Refused before the towers load: reading and quantising the checkpoint takes a while, and a missing
  // vocabulary would fail only after it.
  if (std::error_code error; !std::filesystem::is_regular_file(vocab, error)) return vocabularyRefused(vocab);
  // Widths the quantization cannot group are refused by key before the weights are read.
  const auto config = readCheckpointConfig(*folder);
  if (!config) return std::unexpected(config.error());
  if (auto fits = checkQuantizedWidths(*config, options.decoderQuant, options.encoderQuant, *folder / "config.json"); !fits)
    return std::unexpected(fits.error());
  auto model = loadCheckpoint(*folder, kBaseLayout);  // shapes and options from its config.json
  if (!model) return std::unexpected(model.error());
  if (options.modelDType) {
    if (auto done = convertParameters(*model->decoder, *options.modelDType); !done) return std::unexpected(done.error());
    if (auto done = convertParameters(*model->encoder, *options.modelDType); !done) return std::unexpected(done.error());
  }
  try {
    options.decoderQuant.apply(*model->decoder);
  } catch (const mx::Error& error) {
    return std::unexpected(TensorLoadError{error.what()});
  }
  if (options.decoderWeights)
    if (auto done = overlayDecoderWeights(*model->decoder, options.decoderQuant, *options.decoderWeights); !done)
      return std::unexpected(done.error());
  if (options.encoderQuant) {
    const auto& format = *options.encoderQuant;
    try {
      mx::nn::quantize(*model->encoder,
                       mx::nn::QuantizationSpec{int(format.groupSize), int(format.bits),
                                                std::string(mx::quantization_mode_name(format.mode))},
                       [](const std::string&, const mx::nn::Module& m) {
                         return dynamic_cast<const mx::nn::Linear*>(&m) != nullptr;
                       });
    } catch (const mx::Error& error) {
      return std::unexpected(TensorLoadError{error.what()});
    }
  }
  ownMappedParameters(*model->decoder);
  ownMappedParameters(*model->encoder);
  auto service = make({model->decoder, model->encoder}, {.vocab = vocab,
                                                          .start = start,
                                                          .commit = options.commit,
                                                          .decoderQuant = options.decoderQuant,
                                                          .encoderQuant = options.encoderQuant,
                                                          .fuseProjections = options.fuseProjections,
                                                          .fuseEncoder = options.fuseEncoder},
                      clock);
  if (service && options.modelDType) {
    (*service)->encoderDType = *options.modelDType;
    (*service)->kvDType = *options.modelDType;
  }
  return service;
}

std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> InferenceService::sharing(
    const InferenceService& source) {
  auto service = make({source.decoder, source.encoder}, {.vocab = source.vocabURL_,
                                                         .commit = source.commit_,
                                                         .decoderQuant = source.decoderQuant_,
                                                         .encoderQuant = source.encoderQuant_},
                      source.clock_);
  if (!service) return service;
  auto& shared = **service;
  shared.encoderFusion_ = source.encoderFusion_;
  shared.draftHead = source.draftHead;
  shared.streamingDrafter = source.streamingDrafter;
  shared.speculativeLookahead = source.speculativeLookahead;
  shared.encoderDType = source.encoderDType;
  shared.kvDType = source.kvDType;
  return service;
}

std::expected<std::unique_ptr<InferenceService>, ServiceLoadError> InferenceService::sharing(const OfflineASR& asr,
                                                                                       platform::Clock& clock) {
  if (!asr.decoderQuant)
    return std::unexpected(InferenceError::decoderWeightsMismatch("the Rewind service needs a quantized decoder (a pack)"));
  auto service = make({asr.decoder, asr.encoder}, {.vocab = asr.vocabDirectory / MLXPack::vocabFile,
                                                   .decoderQuant = *asr.decoderQuant,
                                                   .encoderQuant = asr.encoderQuant},
                      clock);
  if (!service) return service;
  (*service)->timingHead = asr.timingHead;
  (*service)->draftHead = asr.draftHead;
  (*service)->streamingDrafter = asr.streamingDrafter;
  return service;
}

ServiceTowers InferenceService::sharedTowers() const {
  return {.decoder = decoder,
          .encoder = encoder,
          .decoderQuant = decoderQuant_,
          .encoderQuant = encoderQuant_,
          .vocab = vocabURL_,
          .timingHead = timingHead,
          .packDirectory = packDirectory_,
          .draftHead = draftHead,
          .streamingDrafter = streamingDrafter};
}

std::expected<void, PackError> InferenceService::exportPack(
    const std::filesystem::path& dir, const std::optional<std::filesystem::path>& draftHeadFile,
    const std::unordered_map<std::string, std::string>& metadata) const {
  return MLXPack::write(dir, *decoder, *encoder, decoderQuant_, encoderQuant_, draftHeadFile, vocabURL_, metadata);
}

}  // namespace tamsel::engine
