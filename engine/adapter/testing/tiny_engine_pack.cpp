#include "engine/adapter/testing/tiny_engine_pack.h"

#include <stdexcept>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"
#include "engine/pack_format/aligned_safetensors.h"
#include "engine/packs/loading/test_architectures.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/tests/tiny_service.h"
#include "platform/async/task.h"

namespace tamsel::engine::adapter::testing {

TinyEnginePack::TinyEnginePack(float endBias) {
  const auto root = scratch_.path();
  // A head width of 128, which the fused projections of a loaded pack require.
  packs::testing::writeTinyPack(root / "vocab", {});
  const Qwen3DecoderConfig decoder{64, 1, 2, 1, 128, 128, 151936, 1e-6f, 1'000'000.0f, true};
  const AudioEncoderConfig encoder{128, 64, 4, 1, 128, 16, 64, 50, 800};
  InferenceService::Towers towers{std::make_shared<Qwen3Decoder>(decoder), std::make_shared<Qwen3AudioEncoder>(encoder)};
  engine::testing::randomize(*towers.decoder, 1);
  engine::testing::randomize(*towers.encoder, 1000);
  ::testing::internal::CaptureStderr();
  auto made = InferenceService::make(std::move(towers), {.vocab = root / "vocab" / "vocab.json"},
                                     platform::Clock::monotonic());
  ::testing::internal::GetCapturedStderr();
  if (!made) throw std::runtime_error(description(made.error()));
  auto& service = *made;
  MLXPack::testing::addArchitecture(std::string(architecture), {service->decoder->config, service->encoder->config});
  auto written = service->exportPack(folder(), std::nullopt, {{"model_architecture", std::string(architecture)}});
  if (!written) throw std::runtime_error(describe(written.error()));
  // The writer names a real architecture by the hidden size; the pack names the tiny shapes instead.
  const auto weights = folder() / "model.safetensors";
  auto contents = AlignedSafetensors::load(weights);
  if (!contents) throw std::runtime_error("cannot read the exported pack");
  contents->metadata["model_architecture"] = std::string(architecture);
  contents->metadata["decoder_quant"] = "none";  // the towers were never quantized
  if (endBias != 1.0f) {
    auto& table = contents->arrays.at("decoder.embed_tokens.weight");
    mx::array floats = mx::astype(table, mx::float32);
    mx::eval(floats);
    std::vector<float> values(floats.data<float>(), floats.data<float>() + floats.size());
    const auto width = std::size_t(decoder.hiddenSize);
    constexpr std::size_t endOfTurn = 151645;  // <|im_end|>
    for (std::size_t i = 0; i < width; ++i) values[endOfTurn * width + i] *= endBias;
    table = mx::astype(mx::array(values.begin(), floats.shape(), mx::float32), table.dtype());
    mx::eval(table);
  }
  if (!AlignedSafetensors::write(contents->arrays, contents->metadata, weights.string() + ".new"))
    throw std::runtime_error("cannot rewrite the exported pack");
  std::filesystem::rename(weights.string() + ".new", weights);
  qwen3_ = engine::testing::qwen3Vocabulary(root);
}

std::vector<std::filesystem::path> TinyEnginePack::servedFiles() const {
  std::vector<std::filesystem::path> files{folder() / "model.safetensors"};
  if (qwen3_) {
    files.push_back(*qwen3_ / "vocab.json");
    files.push_back(*qwen3_ / "merges.txt");
  } else {
    files.push_back(folder() / "vocab.json");
  }
  return files;
}

void TinyEnginePack::copyServedFiles(const std::filesystem::path& to) const {
  std::filesystem::create_directories(to);
  for (const auto& file : servedFiles())
    std::filesystem::copy_file(file, to / file.filename(), std::filesystem::copy_options::overwrite_existing);
}

namespace {

template <class T>
T run(platform::async::Async<T> operation) {
  return platform::async::spawn(platform::async::Executor::pool(), std::move(operation)).wait();
}

}  // namespace

TinyQwenEngine::TinyQwenEngine(const TinyEnginePack& pack, const std::function<void(QwenEngineEnvironment&)>& configure) {
  const auto packFolder = folder_.path() / "pack";
  pack.copyServedFiles(packFolder);
  auto opened = platform::UserDefaults::openIn(folder_.path() / "config", "group.test", clock_);
  if (!opened) throw std::runtime_error(opened.error().description());
  suite_ = *opened;
  if (!suite_->set(packFolder.string(), QwenEngineSettings::Keys::pack))
    throw std::runtime_error("cannot name the pack folder in the suite");
  QwenEngineEnvironment environment{.defaults = suite_, .clock = platform::Clock::monotonic(), .gate = gate_};
  environment.packsRoot = folder_.path() / "packs";
  environment.dictationAdaptersRoot = folder_.path() / "mods";
  environment.build = "test build";
  environment.didConstructService = [](InferenceService& service) {
    service.makeTracker = [] { return engine::testing::alwaysVoicedTracker(); };
  };
  if (configure) configure(environment);
  engine_ = std::make_shared<QwenEngine>(std::move(environment));
  auto loaded = run(engine_->loadModel());
  if (!loaded) throw std::runtime_error(loaded.error().description());
}

TinyQwenEngine::~TinyQwenEngine() {
  run(engine_->unloadModel());
  QwenEngineState::clear();
}

}  // namespace tamsel::engine::adapter::testing
