#include "tab-captions/tab_translation_assets.h"

#include <system_error>

#include "engine/audio/wav_file.h"
#include "platform/base/file.h"
#include "platform/base/utf8.h"

namespace tamsel::tab_captions {
namespace {

std::string pairKey(engine::ASRLanguage source, engine::ASRLanguage target) {
  return std::string(source.rawValue()) + "-" + std::string(target.rawValue());
}

bool isFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::expected<std::vector<float>, std::string> wavSamples(const std::filesystem::path& path) {
  auto bytes = platform::readFileBytes(path, platform::file_limits::recording);
  if (!bytes) return std::unexpected(bytes.error().description());
  auto audio = engine::parseWAV(*bytes);
  if (!audio) return std::unexpected(path.string() + ": " + engine::description(audio.error()));
  return std::move(audio->samples);  // the rate is the file's affair: primers are taken as they are
}

}  // namespace

std::optional<engine::LivePrimer> TabTranslationAssets::primer(std::optional<engine::ASRLanguage> source,
                                                               engine::ASRLanguage target) const {
  if (source) {
    if (auto turn = turns.find(pairKey(*source, target)); turn != turns.end()) return turn->second;
  }
  if (auto found = speech.find(target); found != speech.end()) return found->second;
  return std::nullopt;
}

std::expected<TabTranslationAssets, std::string> TabTranslationAssets::load(const std::filesystem::path& root,
                                                                            int64_t layers) {
  TabTranslationAssets assets;
  for (engine::ASRLanguage target : engine::ASRLanguage::allCases()) {
    std::filesystem::path folder = root / std::string(target.rawValue());
    if (auto file = folder / "primer-speech.wav"; isFile(file)) {
      auto samples = wavSamples(file);
      if (!samples) return std::unexpected(samples.error());
      assets.speech.insert_or_assign(target, engine::LivePrimer{engine::LivePrimer::Speech{std::move(*samples)}});
    }
    if (auto file = folder / "adapter.safetensors"; isFile(file)) {
      auto adapter = engine::DecoderAdapter::load(file, layers, mx::bfloat16);
      if (!adapter) return std::unexpected(file.string() + ": " + engine::description(adapter.error()));
      assets.adapters.insert_or_assign(target, std::move(*adapter));
    }
    for (engine::ASRLanguage source : engine::ASRLanguage::allCases()) {
      if (source == target) continue;
      std::filesystem::path pair = root / pairKey(source, target);
      std::filesystem::path wav = pair / "primer-turn.wav", txt = pair / "primer-turn.txt";
      if (!isFile(wav) || !isFile(txt)) continue;
      auto samples = wavSamples(wav);
      if (!samples) return std::unexpected(samples.error());
      auto text = platform::readFileText(txt, platform::file_limits::small);
      if (!text) return std::unexpected(text.error().description());
      if (platform::repairedUTF8(*text) != *text) return std::unexpected(txt.string() + ": not UTF-8 text");
      assets.turns.insert_or_assign(pairKey(source, target),
                                    engine::LivePrimer{engine::LivePrimer::Turn{std::move(*samples), std::move(*text)}});
    }
  }
  return assets;
}

std::expected<engine::LiveTranslation, std::string> LiveTranslatorLane::append(std::span<const float> samples,
                                                                               const std::optional<std::string>& source) {
  auto result = translator_.append(samples, source);
  if (!result) return std::unexpected(engine::description(result.error()));
  return std::move(*result);
}

std::expected<engine::LiveTranslation, std::string> LiveTranslatorLane::cycle() {
  auto result = translator_.cycle();
  if (!result) return std::unexpected(engine::description(result.error()));
  return std::move(*result);
}

engine::LiveTranslatorConfig liveTranslatorConfig(const TabTranslationAssets& assets,
                                                  std::optional<engine::ASRLanguage> source,
                                                  engine::ASRLanguage target, const engine::EncoderStreamPolicy& policy) {
  engine::LiveTranslatorConfig config(target);
  if (source) config.source = engine::CaptionLanguage::parsing(source->displayName());
  config.bootstrap = assets.primer(source, target);
  if (auto adapter = assets.adapters.find(target); adapter != assets.adapters.end()) config.adapter = adapter->second;
  config.dockNats = assets.dockNats;
  config.drift = assets.drift;
  config.encoderPolicy = policy;
  return config;
}

TabTranslationFactory liveTranslatorFactory(std::shared_ptr<engine::InferenceService> service,
                                            TabTranslationAssets assets) {
  return [service = std::move(service), assets = std::move(assets)](std::optional<engine::ASRLanguage> source, engine::ASRLanguage target,
                                                const engine::EncoderStreamPolicy& policy)
             -> std::expected<std::shared_ptr<TabTranslationLane>, std::string> {
    return std::make_shared<LiveTranslatorLane>(service, liveTranslatorConfig(assets, source, target, policy));
  };
}

}  // namespace tamsel::tab_captions
