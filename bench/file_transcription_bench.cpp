// engine/file_transcription: the real-time factor of a two-minute file transcribed through a job in
// 20 s windows with the forced aligner, on random towers of the published shapes: the 0.6B recogniser
// (decoder 8-bit affine in groups of 64, encoder bfloat16) and the forced aligner (8-bit likewise),
// with recogniser and aligner milliseconds per window. Random weights of this size never end a
// decode, so a window costs the recogniser's worst case, the full 512-token budget, which it then
// refuses (the tokens counter says what the windows decoded); the window's words come from scripted speech (about 2.5 words a second) instead, and the
// aligner times those over the window, so that the schedule and the aligner's work are those of
// speech. The aligner reads its text byte by byte (a byte-per-token tokenizer), several times the
// tokens of the published one. Timed figures are noisy while other work runs on the machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <random>

#include "engine/file_transcription/job.h"
#include "engine/file_transcription/testing/scripted_speech.h"
#include "engine/file_transcription/testing/tiny_models.h"
#include "engine/offline/tests/tiny_aligner.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::FileTranscription {
namespace {


// Normal(0, 0.02) weights in bfloat16; `adjust` may change one by its path.
void randomizeBf16(mx::nn::Module& module, std::uint64_t seed,
                   const std::function<mx::array(const std::string&, mx::array)>& adjust = {}) {
  mx::nn::ParameterList params;
  for (const auto& [path, value] : module.flattened_parameters()) {
    mx::array random = mx::astype(mx::random::normal(value.shape(), mx::float32, 0.0f, 0.02f, mx::random::key(seed++)),
                                  mx::bfloat16);
    params.push_back({path, adjust ? adjust(path, random) : random});
  }
  module.update(params);
}

// Scales rows [from, to) of a [rows, width] weight (keeping its type) by `scale`.
mx::array scaledRows(const mx::array& weight, std::int64_t from, std::int64_t to, float scale) {
  mx::array values = mx::astype(weight, mx::float32);
  mx::eval(values);
  std::vector<float> v(values.data<float>(), values.data<float>() + values.size());
  const auto width = std::size_t(values.shape(1));
  for (std::size_t i = std::size_t(from) * width; i < std::size_t(to) * width; ++i) v[i] *= scale;
  return mx::astype(mx::array(v.begin(), values.shape(), mx::float32), weight.dtype());
}

const Models& models() {
  static const Models built = [] {
    static platform::testing::TempFolder folder("file-transcription-bench");
    testing::writeVocabulary(folder.path());
    auto decoder = std::make_shared<Qwen3Decoder>(Qwen3DecoderConfig::qwen3ASR_0_6B);
    auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig::qwen3ASR_0_6B);
    randomizeBf16(*decoder, 1);
    randomizeBf16(*encoder, 100000);
    mx::nn::quantize(*decoder, mx::nn::QuantizationSpec{64, 8, "affine"});
    auto transcriber = Qwen3Transcriber::make(LoadedModel{decoder, encoder, nullptr}, folder.path(), ModelProvenance{});
    if (!transcriber) throw std::runtime_error(transcriber.error().description());

    engine::testing::writeByteTokenizer(folder.path() / "aligner");
    auto tokenizer = ByteLevelBPE::load(folder.path() / "aligner");
    if (!tokenizer) throw std::runtime_error(tokenizer.error().description());
    auto alignerDecoder = std::make_shared<Qwen3Decoder>(Qwen3DecoderConfig::qwen3ForcedAligner);
    auto alignerEncoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig::qwen3ForcedAligner);
    auto head = std::make_shared<mx::nn::Linear>(Qwen3DecoderConfig::qwen3ForcedAligner.hiddenSize,
                                                 ForcedAligner::timestampClasses, false);
    randomizeBf16(*alignerDecoder, 200000);
    randomizeBf16(*alignerEncoder, 300000);
    // Stamps within the first 20 s, so that the cursor moves through the file as with speech.
    randomizeBf16(*head, 400000, [](const std::string&, mx::array value) {
      return scaledRows(value, 250, ForcedAligner::timestampClasses, 0.0f);
    });
    auto aligner = std::make_shared<ForcedAligner>(alignerDecoder, alignerEncoder, head, std::move(*tokenizer), mx::bfloat16);
    aligner->quantize(8, 64);
    ModelProvenance alignment;
    alignment.role = ASRModelRole::forcedAlignment;
    return Models{std::make_shared<Qwen3Transcriber>(std::move(*transcriber)),
                  std::make_shared<Qwen3Aligner>(std::move(alignment), aligner)};
  }();
  return built;
}

void BM_TwoMinuteFile(benchmark::State& run) {
  const Models& pair = models();
  std::mt19937 draw(9);
  std::uniform_real_distribution<float> level(-0.3f, 0.3f);
  std::vector<float> audio(16000 * 120);
  for (float& x : audio) x = level(draw);
  const testing::ScriptedSpeech speech(testing::ScriptedSpeech::generate(120, 4));
  const auto seconds = [](auto began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  double asr = 0, aligner = 0, tokens = 0, windows = 0, wall = 0;
  Job::WindowFunction window = [&](const ASRWindowRequest& request, std::span<const float> samples)
      -> std::expected<Qwen3WindowedTranscriber::WindowOutput, FileTranscriptionError> {
    Qwen3WindowedTranscriber::WindowOutput output;
    auto began = std::chrono::steady_clock::now();
    const auto decoded = pair.transcriber->transcribe(samples, request.prefixTokens);
    output.asrSeconds = seconds(began);
    if (decoded) {
      tokens += double(decoded->tokens.size());
    } else if (const auto* runaway = decoded.error().as<Qwen3RuntimeError::decodeBudgetExhausted>()) {
      tokens += double(runaway->tokens);
    } else {
      return std::unexpected(decoded.error());
    }
    auto scripted = speech(request);
    if (!scripted) return std::unexpected(scripted.error());
    output.result = std::move(*scripted);
    std::string text;
    for (const auto& word : output.result.words) text += (text.empty() ? "" : " ") + word.word.text;
    began = std::chrono::steady_clock::now();
    if (auto items = pair.aligner->align(samples, text); !items) return std::unexpected(items.error());
    output.alignerSeconds = seconds(began);
    asr += output.asrSeconds;
    aligner += output.alignerSeconds;
    windows += 1;
    return output;
  };
  platform::ManualClock still;
  for (auto _ : run) {
    const auto began = std::chrono::steady_clock::now();
    auto job = Job::make(ASRWindowScheduler{}, pair.provenance(), window, "bench", std::int64_t(audio.size()),
                         std::nullopt, {}, still);
    auto committed = (*job)->append(audio);
    auto rest = committed ? (*job)->finish() : committed;
    if (!committed || !rest) {
      run.SkipWithError((committed ? rest : committed).error().description().c_str());
      return;
    }
    wall += seconds(began);
  }
  run.counters["windows"] = windows / double(run.iterations());
  run.counters["asr_ms_per_window"] = 1000 * asr / windows;
  run.counters["aligner_ms_per_window"] = 1000 * aligner / windows;
  run.counters["asr_tokens_per_window"] = tokens / windows;
  run.counters["real_time_factor"] = wall / (120.0 * double(run.iterations()));
}
BENCHMARK(BM_TwoMinuteFile)->Unit(benchmark::kSecond)->Iterations(1);

void BM_AlignerWindow(benchmark::State& run) {
  const Qwen3Aligner& aligner = *models().aligner;
  std::mt19937 draw(11);
  std::uniform_real_distribution<float> level(-0.3f, 0.3f);
  std::vector<float> window(16000 * 20);
  for (float& x : window) x = level(draw);
  std::string text;
  for (int i = 0; i < 60; ++i) text += (i ? " word" : "word") + std::to_string(i);
  for (auto _ : run) {
    auto items = aligner.align(window, text);
    if (!items) {
      run.SkipWithError(items.error().description().c_str());
      return;
    }
    benchmark::DoNotOptimize(items);
  }
  run.counters["words"] = 60;
}
BENCHMARK(BM_AlignerWindow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace tamsel::engine::FileTranscription
