#pragma once
// What the live translator of a tab's translation lane is primed and adapted with, per language, loaded
// from an asset folder that is only ever read:
//   <target>/primer-speech.wav          a speech primer for the target
//   <target>/adapter.safetensors        the target's decoder adapter
//   <source>-<target>/primer-turn.wav   a spoken turn, with
//   <source>-<target>/primer-turn.txt   its text (UTF-8); the turn needs both files
// Folder names are ASRLanguage raw values ("french-english"). Every file is optional.
//
// liveTranslatorFactory makes the lanes the caption server's translation factory hands out: each call
// an independent LiveTranslator over the one recognition service, from a copy of the assets taken when
// the factory was made.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/captions/live_translator.h"
#include "tab-captions/tab_translation_lane.h"

namespace tamsel::tab_captions {

struct TabTranslationAssets {
  std::map<std::string, engine::LivePrimer> turns;  // "<source>-<target>"
  std::unordered_map<engine::ASRLanguage, engine::LivePrimer> speech;
  std::unordered_map<engine::ASRLanguage, std::shared_ptr<const engine::DecoderAdapter>> adapters;
  float dockNats = 0;
  std::optional<engine::LiveTranslatorConfig::DriftPolicy> drift = engine::LiveTranslatorConfig::DriftPolicy{};

  // The pair's turn primer, else the target's speech primer, else none.
  std::optional<engine::LivePrimer> primer(std::optional<engine::ASRLanguage> source, engine::ASRLanguage target) const;

  // Reads the folder for a decoder of `layers` layers (adapters in bfloat16). Stops at the first file
  // that cannot be read, a WAVE file parseWAV refuses, an adapter the decoder refuses or a text that is
  // not UTF-8, naming it; a missing file or folder is no failure.
  static std::expected<TabTranslationAssets, std::string> load(const std::filesystem::path& root, int64_t layers);
};

// LiveTranslator as a translation lane: each operation is the translator's own, its result or error
// passed through (the error as its description).
class LiveTranslatorLane final : public TabTranslationLane {
 public:
  LiveTranslatorLane(std::shared_ptr<engine::InferenceService> service, engine::LiveTranslatorConfig config)
      : service_(std::move(service)), translator_(*service_, std::move(config)) {}
  std::expected<engine::LiveTranslation, std::string> append(std::span<const float> samples,
                                                             const std::optional<std::string>& source) override;
  std::expected<engine::LiveTranslation, std::string> cycle() override;
  void newRun() override { translator_.newRun(); }
  void close() override { translator_.close(); }
  const engine::LiveTranslator& translator() const { return translator_; }

 private:
  std::shared_ptr<engine::InferenceService> service_;  // the translator's, kept alive with it
  engine::LiveTranslator translator_;
};

// The settings of one lane: the target's defaults, the source as a caption language, the assets'
// primer, adapter, docking and drift, and the given encoder policy.
engine::LiveTranslatorConfig liveTranslatorConfig(const TabTranslationAssets& assets,
                                                  std::optional<engine::ASRLanguage> source,
                                                  engine::ASRLanguage target, const engine::EncoderStreamPolicy& policy);
// Lanes on `service`, from a copy of `assets`. Never fails.
TabTranslationFactory liveTranslatorFactory(std::shared_ptr<engine::InferenceService> service,
                                            TabTranslationAssets assets);

}  // namespace tamsel::tab_captions
