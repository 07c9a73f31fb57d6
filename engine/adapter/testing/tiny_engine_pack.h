#pragma once
// Test support: the speech engine over tiny random weights. TinyEnginePack exports a decoding pack
// whose towers have the real vocabulary size (so the prompt ids embed) but one narrow layer: what runs
// over it checks the engine's and the session's bookkeeping, never words. TinyQwenEngine is a loaded
// QwenEngine over such a pack, for tests of what calls the engine. Both keep everything in private
// temporary folders, removed with the value.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/adapter/qwen_engine.h"
#include "engine/streaming/model_gate.h"
#include "platform/os/clock.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::adapter::testing {

class TinyEnginePack {
 public:
  // The architecture name the pack's weights carry (registered for MLXPack by the constructor).
  static constexpr std::string_view architecture = "tamsel-test-adapter-decoding";

  // Exports the pack; throws std::runtime_error when a step fails. `endBias` scales the end-of-turn
  // token's embedding row: the tied head then ends a decode sooner (above 1), as whole-clip and
  // file-job decodes need.
  explicit TinyEnginePack(float endBias = 1.0f);

  // The exported pack folder, named "pack": "model.safetensors" and the pack's own "vocab.json".
  std::filesystem::path folder() const { return scratch_.path() / "pack"; }
  // The real Qwen3 tokenizer ("vocab.json", "merges.txt"), when its test data is installed.
  const std::optional<std::filesystem::path>& qwen3Tokenizer() const { return qwen3_; }
  // The files of a pack whose sessions can also encode text: the weights, then the Qwen3 tokenizer's
  // two files when installed, else the pack's own vocabulary.
  std::vector<std::filesystem::path> servedFiles() const;
  // Copies servedFiles() into `to` (made when missing).
  void copyServedFiles(const std::filesystem::path& to) const;

 private:
  platform::testing::TempFolder scratch_{"tiny-engine-pack"};
  std::optional<std::filesystem::path> qwen3_;
};

// A QwenEngine loaded from a copy of the pack's served files (the pack folder setting of an app-group
// suite of its own), its model gate and every frame voiced, so that a session's audio reaches the
// decoder whatever it holds. Unloaded when the value goes.
class TinyQwenEngine {
 public:
  // Loads the model; throws std::runtime_error when it cannot. `configure` may add to the engine's
  // environment first (the recording hooks of a test that records).
  explicit TinyQwenEngine(const TinyEnginePack& pack, const std::function<void(QwenEngineEnvironment&)>& configure = {});
  ~TinyQwenEngine();
  TinyQwenEngine(const TinyQwenEngine&) = delete;
  TinyQwenEngine& operator=(const TinyQwenEngine&) = delete;

  const std::shared_ptr<QwenEngine>& engine() const { return engine_; }
  ModelGate& gate() { return gate_; }

 private:
  platform::testing::TempFolder folder_{"tiny-qwen-engine"};
  platform::ManualClock clock_;
  ModelGate gate_{clock_};
  std::shared_ptr<platform::UserDefaults> suite_;
  std::shared_ptr<QwenEngine> engine_;
};

}  // namespace tamsel::engine::adapter::testing
