#pragma once
// The engine's records of the loaded model and of an open dictation, which its source files share:
// qwen_engine.cpp (construction and reports), qwen_engine_loading.cpp (loading, swapping, unloading) and
// qwen_engine_sessions.cpp (dictation sessions).
#include <chrono>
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
  // For the finish line's count of the tokens written after the dictation's end was asked (the feed under
  // way then, the last feed and the finish): lane 0's tokens at the start of the latest regular feed and
  // when that feed ended, and the count at the end's asking once known.
  std::size_t feedStartTokens = 0;
  std::chrono::steady_clock::time_point feedEnd;
  std::optional<std::size_t> tokensAtEnd;
};

}  // namespace tamsel::engine::adapter
