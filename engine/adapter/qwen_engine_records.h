#pragma once
// The engine's records of the loaded model and of an open dictation, which its source files share:
// qwen_engine.cpp (construction and reports), qwen_engine_loading.cpp (loading, swapping, unloading) and
// qwen_engine_sessions.cpp (dictation sessions).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/adapter/qwen_engine.h"
#include "engine/driver/dictation_driver.h"
#include "engine/streaming/pause_rows.h"

namespace tamsel::engine::adapter {

struct QwenEngine::Loaded {
  ModelSource source;
  std::optional<std::filesystem::path> folder;
  std::optional<MLXPackStore::Pack> registryPack;
  std::optional<PackIdentity> identity;
  std::optional<PauseRowWeights> pauseRows;  // the pack's, kept while the setting turns them off
};

struct QwenEngine::Session {
  std::shared_ptr<DictationDriver> driver;
  std::optional<std::string> language;
  PartialSink sink;
  bool recordingAsked = false;
  bool countsVocabulary = true;
};

}  // namespace tamsel::engine::adapter
