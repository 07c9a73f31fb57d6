#include "tools/engine_check/engine_check.h"

#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/audio/sinc_resampler.h"
#include "engine/audio/wav_file.h"
#include "tools/engine_check/checks/forward_bench.h"
#include "tools/engine_check/checks/golden_vectors.h"
#include "tools/engine_check/checks/vortel_bench.h"
#include "tools/engine_check/checks/vortel_fixtures.h"
#include "tools/engine_check/checks/vortel_kernel_bench.h"
#include "tools/engine_check/checks/vortel_pack_checks.h"
#include "tools/engine_check/checks/vortel_probes.h"
#include "tools/engine_check/checks/reference_score.h"
#include "tools/engine_check/checks/rewind_golden_state.h"
#include "engine/streaming/golden_decoder_replay.h"
#include "mx/core/system_info.h"
#include "platform/os/json.h"

namespace tamsel::tools {
namespace {

namespace fs = std::filesystem;
using engine::InferenceService;

constexpr int failed = 1, misused = 2;

struct Usage {
  std::string message;
};

// "--name value" pairs after the sub-command; every name must be one the sub-command knows. A name
// given more than once counts its last value, and all() lists every one (a list of files or texts).
class Options {
 public:
  Options(std::span<const std::string> args, std::initializer_list<const char*> required,
          std::initializer_list<const char*> optional) {
    std::map<std::string, bool> known;
    for (const char* r : required) known.emplace(r, true);
    for (const char* o : optional) known.emplace(o, false);
    for (size_t i = 0; i < args.size(); i += 2) {
      if (!args[i].starts_with("--") || !known.contains(args[i].substr(2)))
        throw Usage{"unknown option " + args[i]};
      if (i + 1 >= args.size()) throw Usage{"no value for " + args[i]};
      values_[args[i].substr(2)] = args[i + 1];
      lists_[args[i].substr(2)].push_back(args[i + 1]);
    }
    for (const auto& [name, needed] : known)
      if (needed && !values_.contains(name)) throw Usage{"missing --" + name};
  }
  const std::string& operator[](const std::string& name) const { return values_.at(name); }
  std::optional<std::string> optional(const std::string& name) const {
    const auto found = values_.find(name);
    return found == values_.end() ? std::nullopt : std::optional(found->second);
  }
  std::vector<std::string> all(const std::string& name) const {
    const auto found = lists_.find(name);
    return found == lists_.end() ? std::vector<std::string>{} : found->second;
  }

 private:
  std::map<std::string, std::string> values_;
  std::map<std::string, std::vector<std::string>> lists_;
};

struct Failure {
  std::string message;
};

template <typename Error>
Failure coded(const Error& e) {
  return {e.domain + " " + std::to_string(e.code) + ": " + e.description()};
}

// Inputs are looked for before the model loads, so that a mistyped path fails at once.
void requireEntry(const std::string& path) {
  std::error_code ignored;
  if (!fs::exists(path, ignored)) throw Failure{"no such file or folder " + path};
}

std::unique_ptr<InferenceService> service(const ServiceLoader& load, const Options& options) {
  auto made = load(options["pack"]);
  if (!made) throw Failure{"load " + options["pack"] + ": " + made.error()};
  return std::move(*made);
}

// A WAV file as 16 kHz mono samples.
std::vector<float> clip(const fs::path& path) {
  auto audio = engine::loadWAV(path);
  if (!audio) throw Failure{audio.error().description()};
  if (audio->sampleRate == 16000) return std::move(audio->samples);
  if (audio->sampleRate <= 0) throw Failure{path.string() + ": sample rate " + std::to_string(audio->sampleRate)};
  return engine::resampleSinc(audio->samples, audio->sampleRate, 16000, 32);
}

std::optional<engine::ASRLanguage> language(const Options& options) {
  const auto name = options.optional("language");
  if (!name) return std::nullopt;
  auto parsed = engine::ASRLanguage::fromName(*name);
  if (!parsed) throw Usage{"unknown language " + *name};
  return parsed;
}

int64_t count(const Options& options, const std::string& name, int64_t fallback, int64_t least) {
  const auto text = options.optional(name);
  if (!text) return fallback;
  int64_t value = 0;
  const auto [end, code] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (code != std::errc{} || end != text->data() + text->size() || value < least)
    throw Usage{"--" + name + " wants a whole number of at least " + std::to_string(least)};
  return value;
}

// A comma list of whole numbers; "auto" items are none where `automatic` allows them.
std::vector<std::optional<int64_t>> numbers(const std::string& text, const std::string& what, bool automatic) {
  std::vector<std::optional<int64_t>> values;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (automatic && item == "auto") {
      values.push_back(std::nullopt);
      continue;
    }
    int64_t value = 0;
    const auto [end, code] = std::from_chars(item.data(), item.data() + item.size(), value);
    if (code != std::errc{} || end != item.data() + item.size()) throw Usage{"not a " + what + " list: " + text};
    values.push_back(value);
  }
  return values;
}

std::vector<int64_t> wholeNumbers(const std::string& text, const std::string& what) {
  std::vector<int64_t> values;
  for (const auto& value : numbers(text, what, false)) values.push_back(*value);
  return values;
}

std::vector<int64_t> layerList(const std::string& text) { return wholeNumbers(text, "layer"); }

// A "yes" or "no" option, "no" when absent.
bool yesNo(const Options& options, const char* name) {
  const std::string value = options.optional(name).value_or("no");
  if (value != "yes" && value != "no") throw Usage{std::string("--") + name + " wants yes or no"};
  return value == "yes";
}

engine::MLXPack::VortelExecution execution(const Options& options) {
  const std::string text = options.optional("execution").value_or("expanded");
  const auto parsed = engine::MLXPack::parseVortelExecution(text);
  if (!parsed) throw Usage{"--execution: expanded, packed or affine, not " + text};
  return *parsed;
}

// One dictation of the clip on the replay's ring (its 45-token text window), every due capture recorded
// under the baseline encoder policy, which is the one encoder passes are captured under.
void record(const ServiceLoader& load, std::span<const std::string> args, std::ostream& out) {
  const Options options(args, {"pack", "wav", "out"}, {"language"});
  const std::vector<float> samples = clip(options["wav"]);
  auto svc = service(load, options);
  auto recorder = engine::RewindGoldenRecorder::make(options["out"]);
  if (!recorder) throw Failure{recorder.error().description()};
  svc->setGoldenRecorder(*recorder);
  svc->rewindEncoderPolicy = engine::EncoderStreamPolicy::rewindBaseline();
  engine::RewindDecodePolicy policy = engine::RewindDecodePolicy::rewindDefault();
  policy.textSlots = engine::GoldenDecoderReplay::layout.textSlots;
  const auto id = svc->createPrimedSession({.decodePolicy = policy, .language = language(options)});
  if (!id) throw Failure{engine::description(id.error())};
  constexpr size_t append = 1600;  // 100 ms
  for (size_t at = 0; at < samples.size(); at += append) {
    (*recorder)->appendIndex = int64_t(at / append);
    const size_t n = std::min(append, samples.size() - at);
    if (auto fed = svc->append(*id, std::span(samples).subspan(at, n), 16000); !fed) throw Failure{fed.error().description()};
  }
  (*recorder)->phase = "finish";
  if (auto done = svc->finish(*id); !done) throw Failure{done.error().description()};
  const auto state = engine::goldenState(*svc, *id);
  svc->remove(*id);
  svc->setGoldenRecorder(nullptr);
  if (auto checked = (*recorder)->check(); !checked) throw Failure{checked.error().description()};
  out << state->json() << "\n";
}

// Each clip dictated through the streaming road as a microphone would give it (100 ms appends, the
// default session), one JSON line per clip: the final text, the audio's seconds, the seconds of all its
// work (appends and finish) and of the finish alone (the wait for the final text after the audio ends).
void stream(const ServiceLoader& load, std::span<const std::string> args, std::ostream& out) {
  const Options options(args, {"pack", "wav"}, {"language"});
  for (const auto& wav : options.all("wav")) requireEntry(wav);
  auto svc = service(load, options);
  using Clock = std::chrono::steady_clock;
  for (const auto& wav : options.all("wav")) {
    const std::vector<float> samples = clip(wav);
    const auto id = svc->createPrimedSession({.language = language(options)});
    if (!id) throw Failure{engine::description(id.error())};
    constexpr size_t append = 1600;  // 100 ms
    const auto started = Clock::now();
    for (size_t at = 0; at < samples.size(); at += append)
      if (auto fed = svc->append(*id, std::span(samples).subspan(at, std::min(append, samples.size() - at)), 16000); !fed)
        throw Failure{fed.error().description()};
    const auto ending = Clock::now();
    auto done = svc->finish(*id);
    if (!done) throw Failure{done.error().description()};
    const auto ended = Clock::now();
    svc->remove(*id);
    out << nlohmann::json{{"wav", wav},
                          {"text", done->transcript},
                          {"audio_seconds", double(samples.size()) / 16000.0},
                          {"seconds", std::chrono::duration<double>(ended - started).count()},
                          {"final_seconds", std::chrono::duration<double>(ended - ending).count()}}
               .dump()
        << "\n";
  }
}

void golden(const ServiceLoader& load, std::span<const std::string> args, std::ostream& out) {
  if (args.empty()) throw Usage{"golden: a sub-command (record, export, verify, trace, mlp, rope)"};
  const std::string& what = args[0];
  const auto rest = args.subspan(1);
  if (what == "record") return record(load, rest, out);
  if (what == "export") {
    const Options options(rest, {"pack", "out"}, {});
    if (auto done = engine::exportGoldenWeights(*service(load, options), options["out"]); !done) throw coded(done.error());
    out << "weights written to " << options["out"] << "\n";
  } else if (what == "verify") {
    const Options options(rest, {"pack", "captures"}, {});
    requireEntry(options["captures"]);
    const auto verified = engine::verifyGoldenDecoderVectors(*service(load, options), options["captures"]);
    if (!verified) throw coded(verified.error());
    out << "verified " << *verified << " decoder captures\n";
  } else if (what == "trace") {
    const Options options(rest, {"pack", "capture", "out"}, {});
    requireEntry(options["capture"]);
    auto svc = service(load, options);
    const auto arrays = svc->traceGoldenDecoderVector(options["capture"], options["out"]);
    if (!arrays) throw coded(engine::GoldenCheckError::of(arrays.error()));
    out << "traced " << *arrays << " arrays into " << options["out"] << "\n";
  } else if (what == "mlp") {
    const Options options(rest, {"pack", "trace", "layers", "out"}, {});
    const std::vector<int64_t> layers = layerList(options["layers"]);
    requireEntry(options["trace"]);
    const auto result = engine::exportGoldenMLPStages(*service(load, options), options["trace"], layers, options["out"]);
    if (!result) throw coded(result.error());
    out << result->json() << "\n";
  } else if (what == "rope") {
    const Options options(rest, {"pack", "out"}, {});
    if (auto done = engine::exportGoldenRoPECalibration(*service(load, options), options["out"]); !done)
      throw coded(done.error());
    out << "calibration written to " << options["out"] << "\n";
  } else {
    throw Usage{"golden: unknown sub-command " + what};
  }
}

// The median time of one decoder forward over the standard ring with the given stages switched.
void forward(const ServiceLoader& load, std::span<const std::string> args, std::ostream& out) {
  const Options options(args, {"pack"}, {"ablate", "rows", "text-kept", "iters", "warmup"});
  const auto ablate = engine::ForwardAblation::parse(options.optional("ablate").value_or(""));
  if (!ablate) throw Usage{"--ablate: a comma list of " + engine::ForwardAblation((int64_t{1} << engine::ForwardAblation::names.size()) - 1).text()};
  const engine::RingLayout& layout = engine::RingLayout::standard;
  const int64_t rows = count(options, "rows", 1, 1), textKept = count(options, "text-kept", 30, 0);
  if (!engine::benchCacheFits(layout, rows, textKept)) throw Usage{"--rows and --text-kept do not fit the standard ring"};
  const int iters = int(count(options, "iters", 20, 1)), warmup = int(count(options, "warmup", 3, 0));
  auto svc = service(load, options);
  out << mx::system_info().description() << "\n";
  const double seconds =
      engine::benchForward(*svc->decoder, layout, svc->kvDType, rows, textKept, *ablate, iters, warmup);
  out << "forward " << (ablate->isEmpty() ? "full" : ablate->text()) << ", " << rows << " rows: " << seconds * 1e3
      << " ms (median of " << iters << ")\n";
}

std::string described(const std::string& error) { return error; }
std::string described(const engine::MLXPack::Failure& error) { return error.description(); }

template <typename Result>
void report(const Result& result, std::ostream& out) {
  if (!result) throw Failure{described(result.error())};
  out << *result << "\n";
}

// The recognition probes: "transcribe", "header", "next" or "pulse", then their options.
void probe(std::span<const std::string> args, std::ostream& out) {
  if (args.empty()) throw Usage{"vortel probe: transcribe, header, next or pulse"};
  const std::string& kind = args[0];
  const auto rest = args.subspan(1);
  namespace checks = engine::VortelChecks;
  auto paths = [](const std::vector<std::string>& texts) {
    std::vector<fs::path> files;
    for (const auto& text : texts) {
      requireEntry(text);
      files.emplace_back(text);
    }
    return files;
  };
  auto chosenExecution = [](const Options& options) -> std::optional<engine::MLXPack::VortelExecution> {
    if (!options.optional("execution")) return std::nullopt;
    return execution(options);
  };
  if (kind == "transcribe") {
    const Options options(rest, {"pack", "wav"}, {"execution"});
    requireEntry(options["pack"]);
    report(checks::transcribe(options["pack"], execution(options), paths(options.all("wav"))), out);
  } else if (kind == "header") {
    const Options options(rest, {"pack", "wav", "language"}, {});
    requireEntry(options["pack"]);
    report(checks::headerProbe(options["pack"], paths(options.all("wav")), options["language"]), out);
  } else if (kind == "next") {
    const Options options(rest, {"pack", "wav", "language", "prefix"}, {"execution", "watch"});
    requireEntry(options["pack"]);
    report(checks::nextToken(options["pack"], chosenExecution(options), paths({options["wav"]}).front(),
                             options["language"], options.all("prefix"), options.all("watch")),
           out);
  } else if (kind == "pulse") {
    const Options options(rest, {"pack", "wav", "prefix"},
                          {"execution", "history-wav", "history-text", "language", "script-bias"});
    requireEntry(options["pack"]);
    const bool bias = yesNo(options, "script-bias");
    const auto historyWAV = options.optional("history-wav");
    report(checks::pulseProbe(options["pack"], chosenExecution(options), paths({options["wav"]}).front(),
                              historyWAV ? std::optional(paths({*historyWAV}).front()) : std::nullopt,
                              options.optional("history-text"), options.all("language"), options.all("prefix"),
                              bias),
           out);
  } else {
    throw Usage{"vortel probe: unknown probe " + kind};
  }
}

// The Vortel checks; each sets process-wide kernel values, so the tool runs one per process.
void vortel(std::span<const std::string> args, std::ostream& out) {
  if (args.empty())
    throw Usage{"vortel: a sub-command (fixtures, pack, load, projections, bench, kernels, chain, breakdown, routing, probe)"};
  const std::string& what = args[0];
  const auto rest = args.subspan(1);
  if (what == "fixtures") {
    const Options options(rest, {"fixtures", "report"}, {"pack"});
    requireEntry(options["fixtures"]);
    requireEntry(options["report"]);
    if (const auto pack = options.optional("pack")) {
      requireEntry(*pack);
      report(engine::VortelChecks::hostFixtures(options["fixtures"], options["report"], *pack), out);
    }
    report(engine::VortelChecks::metalFixtures(options["fixtures"], options["report"]), out);
  } else if (what == "pack") {
    const Options options(rest, {"pack"}, {"matmul", "gemv", "hardware-round"});
    requireEntry(options["pack"]);
    const bool matmul = yesNo(options, "matmul"), gemv = yesNo(options, "gemv");
    if (options.optional("hardware-round")) engine::VortelChecks::setGemvHardwareRound(yesNo(options, "hardware-round"));
    report(engine::VortelChecks::metalPack(options["pack"], matmul, gemv), out);
  } else if (what == "load") {
    const Options options(rest, {"pack"}, {});
    requireEntry(options["pack"]);
    report(engine::VortelChecks::expandedLoad(options["pack"]), out);
  } else if (what == "projections") {
    const Options options(rest, {"pack", "layers"}, {});
    requireEntry(options["pack"]);
    report(engine::VortelChecks::projectionOutputs(options["pack"], layerList(options["layers"])), out);
  } else if (what == "bench" || what == "kernels" || what == "chain" || what == "breakdown" || what == "routing") {
    const Options options(rest, {"pack"}, {"execution", "rows", "iters", "chain", "gemv-limits", "tile-rows"});
    requireEntry(options["pack"]);
    const fs::path pack = options["pack"];
    const std::vector<int64_t> rows = wholeNumbers(options.optional("rows").value_or("1,4,19"), "row");
    const int iters = int(count(options, "iters", 20, 1));
    out << mx::system_info().description() << "\n";
    namespace checks = engine::VortelChecks;
    if (what == "bench") {
      report(checks::bench(pack, execution(options), rows, iters), out);
    } else if (what == "kernels") {
      report(checks::kernelBench(pack, rows, iters), out);
    } else if (what == "chain") {
      report(checks::kernelChain(pack, rows, int(count(options, "chain", 8, 1)), iters), out);
    } else if (what == "breakdown") {
      report(checks::breakdown(pack, execution(options), rows, iters), out);
    } else {
      report(checks::routing(pack, rows, wholeNumbers(options.optional("gemv-limits").value_or("2,4,6,8"), "limit"),
                             numbers(options.optional("tile-rows").value_or("auto,32,64"), "tile", true), iters),
             out);
    }
  } else if (what == "probe") {
    probe(rest, out);
  } else {
    throw Usage{"vortel: unknown sub-command " + what};
  }
}

void refscore(const ServiceLoader& load, std::span<const std::string> args, std::ostream& out) {
  const Options options(args, {"pack", "wav", "reference"}, {"target", "language"});
  const std::vector<float> samples = clip(options["wav"]);
  auto svc = service(load, options);
  const auto target = options.optional("target");
  const auto score = engine::referenceScore(*svc, samples, options["reference"],
                                            target ? std::optional<std::string_view>(*target) : std::nullopt,
                                            language(options), std::nullopt);
  if (!score) throw Failure{engine::description(score.error())};
  nlohmann::json value{{"tokens", score->tokens},
                       {"tokenLogProbs", score->tokenLogProbs},
                       {"meanLogProb", score->meanLogProb()}};
  if (score->targetTokens) {
    value["targetTokens"] = {score->targetTokens->first, score->targetTokens->second};
    value["targetLogProb"] = *score->targetLogProb();
  }
  out << platform::plainJSON(value).value() << "\n";
}

}  // namespace

ServiceLoader packServiceLoader() {
  return [](const fs::path& pack) -> std::expected<std::unique_ptr<InferenceService>, std::string> {
    if (!fs::is_directory(pack)) return std::unexpected("no pack folder " + pack.string());
    auto loaded = InferenceService::load({.pack = pack}, platform::Clock::monotonic());
    if (!loaded) return std::unexpected(engine::description(loaded.error()));
    // The application's configuration, which the trace and the MLP export require.
    (*loaded)->decoder->enableCompiledMLP();
    return std::move(*loaded);
  };
}

int runEngineCheck(std::span<const std::string> args, std::ostream& out, std::ostream& err, const ServiceLoader& load) {
  try {
    if (args.empty()) throw Usage{"a command: golden, stream, forward, vortel or refscore"};
    if (args[0] == "golden") {
      golden(load, args.subspan(1), out);
    } else if (args[0] == "stream") {
      stream(load, args.subspan(1), out);
    } else if (args[0] == "forward") {
      forward(load, args.subspan(1), out);
    } else if (args[0] == "vortel") {
      vortel(args.subspan(1), out);
    } else if (args[0] == "refscore") {
      refscore(load, args.subspan(1), out);
    } else {
      throw Usage{"unknown command " + args[0]};
    }
  } catch (const Usage& usage) {
    err << "tamsel-engine-check: " << usage.message << "\n";
    return misused;
  } catch (const Failure& failure) {
    err << "tamsel-engine-check: " << failure.message << "\n";
    return failed;
  } catch (const std::exception& error) {  // the array layer's refusals (a malformed file)
    err << "tamsel-engine-check: " << error.what() << "\n";
    return failed;
  }
  return 0;
}

}  // namespace tamsel::tools
