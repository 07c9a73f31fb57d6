#include "tools/engine_check/checks/vortel_probes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include <nlohmann/json.hpp>

#include "engine/audio/wav_file.h"
#include "tools/engine_check/checks/vortel_bench.h"
#include "engine/offline/decode_state.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/live_primer.h"
#include "mx/ops/reduction.h"
#include "platform/base/printf_text.h"
#include "platform/base/quoted_text.h"
#include "platform/base/utf8.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace fs = std::filesystem;
using platform::printfText;
using platform::quotedLiteral;

constexpr int32_t languageWord = 11528, transcriptMarker = 151704;

template <class T>
using Result = std::expected<T, std::string>;

// The check service and a recogniser over its towers (the service stays alive with it).
struct Recogniser {
  std::unique_ptr<InferenceService> service;
  std::shared_ptr<OfflineASR> asr;
};

Result<Recogniser> recogniser(const fs::path& pack) {
  auto service = loadService(pack);
  if (!service) return std::unexpected(description(service.error()));
  auto asr = OfflineASR::sharing((*service)->sharedTowers());
  if (!asr) return std::unexpected(description(asr.error()));
  return Recogniser{std::move(*service), std::move(*asr)};
}

// A file's 16 kHz samples; another rate fails with the path, the rate and `rateTail`.
Result<std::vector<float>> samples16k(const fs::path& path, const char* rateTail) {
  auto audio = loadWAV(path);
  if (!audio) return std::unexpected(audio.error().description());
  if (audio->sampleRate != 16000) return std::unexpected(path.string() + ": " + std::to_string(audio->sampleRate) + rateTail);
  return std::move(audio->samples);
}

Result<int32_t> nameToken(const OfflineASR& asr, const std::string& language) {
  const auto found = asr.nameTokens.find(language);
  if (found == asr.nameTokens.end()) return std::unexpected(MediaCaptionError::unsupportedLanguage(language).description());
  return found->second;
}

// Log-probabilities of one logits row over the vocabulary.
std::vector<float> logProbabilities(const mx::array& logits) {
  const mx::array row = mx::astype(mx::reshape(logits, {-1}), mx::float32);
  return mx::subtract(row, mx::logsumexp(row)).to_vector<float>();
}

// The ids best first; equal values keep ascending id order.
std::vector<int32_t> ranked(const std::vector<float>& logProbs, size_t count) {
  std::vector<int32_t> ids(logProbs.size());
  std::iota(ids.begin(), ids.end(), 0);
  count = std::min(count, ids.size());
  std::partial_sort(ids.begin(), ids.begin() + std::ptrdiff_t(count), ids.end(), [&](int32_t a, int32_t b) {
    return logProbs[size_t(a)] > logProbs[size_t(b)] || (logProbs[size_t(a)] == logProbs[size_t(b)] && a < b);
  });
  ids.resize(count);
  return ids;
}

std::string tokenText(const OfflineASR& asr, int32_t id) {
  if (id < 0 || size_t(id) >= asr.tokenBytes.size()) return "?";
  const auto& bytes = asr.tokenBytes[size_t(id)];
  return platform::repairedUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The best 8 as "<id> <text> <log-probability>" in `pattern`, joined by " | ".
std::string top(const OfflineASR& asr, const std::vector<float>& logProbs, const char* pattern) {
  std::vector<std::string> items;
  for (const int32_t id : ranked(logProbs, 8))
    items.push_back(printfText(pattern, int(id), quotedLiteral(tokenText(asr, id)).c_str(), double(logProbs[size_t(id)])));
  return joined(items, " | ");
}

float logProbOf(const std::vector<float>& logProbs, int32_t id) {
  return id >= 0 && size_t(id) < logProbs.size() ? logProbs[size_t(id)] : std::nanf("");
}

mx::array promptLogits(const OfflineASR& asr, std::shared_ptr<const EncodedAudio> audio, const std::vector<int32_t>& extra) {
  ASRWork work;
  return asr.prefill({asr.speechPrompt(std::move(audio), extra)}, {nullptr}, work).second;
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

const char* stopText(ASRDecodeResult::Stop stop) {
  switch (stop) {
    case ASRDecodeResult::Stop::eos: return "eos";
    case ASRDecodeResult::Stop::maxTokens: return "maxTokens";
    case ASRDecodeResult::Stop::repetition: return "repetition";
  }
  return "eos";
}

}  // namespace

Result<std::string> transcribe(const fs::path& pack, MLXPack::VortelExecution execution, const std::vector<fs::path>& wavs) {
  forceExecution(execution);
  auto made = recogniser(pack);
  if (!made) return std::unexpected(made.error());
  OfflineASR& asr = *made->asr;
  const auto prompt = environment("VORTEL_PROMPT");
  if (prompt == "official") asr.prompt = PromptStyle::official;
  if (prompt == "noSystem") asr.prompt = PromptStyle::noSystem;
  const auto forced = environment("VORTEL_LANGUAGE");
  std::optional<int64_t> window;
  if (const auto text = environment("VORTEL_WINDOW")) {
    int64_t value = 0;
    const auto [end, code] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (code == std::errc{} && end == text->data() + text->size()) window = value;
  }
  std::vector<std::string> lines;
  for (const fs::path& path : wavs) {
    auto samples = samples16k(path, " Hz, not 16 kHz");
    if (!samples) return std::unexpected(samples.error());
    const double seconds = double(samples->size()) / 16000;
    ASRWork work;
    auto audio = window ? asr.encode(asr.features(*samples), seconds, window) : asr.encode(*samples, work);
    const std::optional<CaptionLanguage> language = forced ? std::optional(CaptionLanguage{*forced}) : std::nullopt;
    auto decoded = asr.decode({ASRDecodeRequest{audio, language, std::nullopt}}, std::shared_ptr<const DecoderAdapter>{}, work);
    if (!decoded) return std::unexpected(decoded.error().description());
    const ASRDecodeResult& result = decoded->front();
    nlohmann::json record = {
        {"wav", path.string()},
        {"execution", std::string(MLXPack::name(execution))},
        {"prompt", asr.prompt == PromptStyle::official ? "official" : "noSystem"},
        {"forced", forced ? nlohmann::json(*forced) : nlohmann::json(nullptr)},
        {"window", window ? nlohmann::json(*window) : nlohmann::json(nullptr)},
        {"seconds", seconds},
        {"stop", stopText(result.stop)},
        {"header", result.header},
        {"language", result.language ? nlohmann::json(result.language->name) : nlohmann::json(nullptr)},
        {"text", result.text},
        {"tokens", result.tokens},
        {"encoderSeconds", work.encoderSeconds},
        {"prefillSeconds", work.prefillSeconds},
        {"decodeSeconds", work.decodeSeconds},
        {"decodeSteps", work.decodeSteps},
    };
    // Sorted keys (the object's own order), compact, "/" escaped as the established line format has it;
    // outside strings JSON has no "/", so every one is inside a text.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (size_t at = line.find('/'); at != std::string::npos; at = line.find('/', at + 2)) line.insert(at, "\\");
    lines.push_back(std::move(line));
  }
  return joined(lines, "\n");
}

Result<std::string> headerProbe(const fs::path& pack, const std::vector<fs::path>& wavs, const std::string& language) {
  auto made = recogniser(pack);
  if (!made) return std::unexpected(made.error());
  OfflineASR& asr = *made->asr;
  const auto L = nameToken(asr, language);
  if (!L) return std::unexpected(L.error());
  const std::pair<const char*, int32_t> watched[] = {{"<asr_text>", 151704}, {"<|im_end|>", 151645}, {"<|endoftext|>", 151643}};
  std::vector<std::string> lines;
  auto describe = [&](const std::string& label, const mx::array& logits) {
    const auto logProbs = logProbabilities(logits);
    lines.push_back("  " + label + ": top " + top(asr, logProbs, "%d %s %.2f"));
    std::vector<std::string> entries;
    for (const auto& [name, id] : watched) entries.push_back(printfText("%s %.2f", name, double(logProbOf(logProbs, id))));
    lines.push_back("    " + joined(entries, ", "));
  };
  for (const fs::path& path : wavs) {
    auto samples = samples16k(path, " Hz");
    if (!samples) return std::unexpected(samples.error());
    ASRWork work;
    auto audio = asr.encode(*samples, work);
    lines.push_back(path.parent_path().filename().string() + " (" + printfText("%.1f", audio->seconds) + " s)");
    describe("after the audio", promptLogits(asr, audio, {}));
    describe("after language " + language, promptLogits(asr, audio, {languageWord, *L}));
  }
  return joined(lines, "\n");
}

Result<std::string> nextToken(const fs::path& pack, std::optional<MLXPack::VortelExecution> execution, const fs::path& wav,
                              const std::string& language, const std::vector<std::string>& prefixes,
                              const std::vector<std::string>& watch) {
  if (execution) forceExecution(*execution);
  auto made = recogniser(pack);
  if (!made) return std::unexpected(made.error());
  OfflineASR& asr = *made->asr;
  const auto L = nameToken(asr, language);
  if (!L) return std::unexpected(L.error());
  auto samples = samples16k(wav, " Hz");
  if (!samples) return std::unexpected(samples.error());
  ASRWork work;
  auto audio = asr.encode(*samples, work);
  std::vector<int32_t> firstIds;
  for (const std::string& word : watch) {
    auto ids = asr.encodeText(word);
    if (!ids) return std::unexpected(description(ids.error()));
    firstIds.push_back(ids->empty() ? -1 : ids->front());
  }
  std::vector<std::string> lines{pack.filename().string() + " execution " +
                                 (execution ? std::string(MLXPack::name(*execution)) : "pack default") + "; audio " +
                                 printfText("%.1f", audio->seconds) + " s"};
  for (const std::string& prefix : prefixes) {
    auto ids = asr.encodeText(prefix);
    if (!ids) return std::unexpected(description(ids.error()));
    std::vector<int32_t> extra{languageWord, *L, transcriptMarker};
    extra.insert(extra.end(), ids->begin(), ids->end());
    const auto logProbs = logProbabilities(promptLogits(asr, audio, extra));
    lines.push_back("  after " + quotedLiteral(prefix) + " (" + std::to_string(ids->size()) + " tokens): top " +
                    top(asr, logProbs, "%d %s %.3f"));
    std::vector<std::string> entries;
    for (size_t i = 0; i < watch.size(); ++i)
      entries.push_back(printfText("%s [%d] %.3f", quotedLiteral(watch[i]).c_str(), int(firstIds[i]),
                                   double(logProbOf(logProbs, firstIds[i]))));
    lines.push_back("    " + joined(entries, ", "));
  }
  return joined(lines, "\n");
}

Result<std::string> pulseProbe(const fs::path& pack, std::optional<MLXPack::VortelExecution> execution, const fs::path& wav,
                               const std::optional<fs::path>& historyWAV, const std::optional<std::string>& historyText,
                               const std::vector<std::string>& languages, const std::vector<std::string>& prefixes,
                               bool scriptBias) {
  if (execution) forceExecution(*execution);
  auto made = recogniser(pack);
  if (!made) return std::unexpected(made.error());
  InferenceService& service = *made->service;
  OfflineASR& asr = *made->asr;
  std::vector<ASRLanguage> parsed;
  for (const std::string& text : languages) {
    auto language = ASRLanguage::fromName(text);
    if (!language) {
      std::vector<std::string> quoted;
      for (const std::string& each : languages) quoted.push_back(quotedLiteral(each));
      return std::unexpected("unknown language in [" + joined(quoted, ", ") + "]");
    }
    parsed.push_back(*language);
  }
  auto samples = samples16k(wav, " Hz");
  if (!samples) return std::unexpected(samples.error());
  ASRWork work;
  auto audio = asr.encode(*samples, work);
  std::shared_ptr<const EncodedAudio> history;
  if (historyWAV) {
    auto earlier = samples16k(*historyWAV, " Hz");
    if (!earlier) return std::unexpected(earlier.error());
    const mx::array rows = service.historyAudioRows(*earlier, 1);
    history = std::make_shared<EncodedAudio>(EncodedAudio{mx::squeeze(mx::slice(rows, {0, 0, 0}, {1, rows.shape(1), rows.shape(2)}), 0),
                                                          double(earlier->size()) / 16000});
  }
  std::optional<LivePrimer> primer;
  if (historyText) primer = LivePrimer{LivePrimer::HistoryRows{*historyText, {}}};
  auto task = service.taskPrefix(std::nullopt, primer, HistoryLayout::multilang, parsed);
  if (!task) return std::unexpected(description(task.error()));
  std::optional<mx::array> bias;
  if (scriptBias && !parsed.empty()) {
    TokenBytes table;
    for (size_t id = 0; id < asr.tokenBytes.size(); ++id) table.emplace(int32_t(id), asr.tokenBytes[id]);
    std::vector<float> row(asr.tokenBytes.size(), 0.0f);
    for (const auto& [token, value] : ASRLanguage::scriptBias(parsed, table))
      if (token >= 0 && size_t(token) < row.size()) row[size_t(token)] = value;
    bias = mx::array(row.begin(), {1, int32_t(row.size())}, mx::float32);
  }
  std::vector<std::string> lines{pack.filename().string() + " execution " +
                                 (execution ? std::string(MLXPack::name(*execution)) : "pack default") + "; audio " +
                                 printfText("%.3f", audio->seconds) + " s, " + std::to_string(audio->rows.shape(0)) +
                                 " rows; history " + (history ? std::to_string(history->rows.shape(0)) + " rows" : "off") +
                                 "; task prefix " + std::to_string(task->size()) + " tokens; script bias " +
                                 (bias ? "on" : "off")};
  auto listed = [](const std::vector<int32_t>& ids) {
    std::vector<std::string> items;
    for (const int32_t id : ids) items.push_back(std::to_string(id));
    return "[" + joined(items, ", ") + "]";
  };
  for (const std::string& prefix : prefixes) {
    std::vector<int32_t> ids;
    if (!prefix.empty()) {
      auto encoded = asr.encodeText(prefix);
      if (!encoded) return std::unexpected(description(encoded.error()));
      ids = std::move(*encoded);
    }
    Prompt prompt{PromptPiece::tokens({151644, 872, 198, 151669})};
    if (history) prompt.push_back(PromptPiece::audio(history));
    prompt.push_back(PromptPiece::audio(audio));
    std::vector<int32_t> closing{151670, 151645, 198, 151644, 77091, 198};
    closing.insert(closing.end(), task->begin(), task->end());
    closing.insert(closing.end(), ids.begin(), ids.end());
    prompt.push_back(PromptPiece::tokens(std::move(closing)));
    auto [state, logits] = asr.prefill({prompt}, {nullptr}, work);
    std::vector<int32_t> kept;
    std::vector<std::string> steps;
    for (int step = 0; step < 96; ++step) {
      if (bias) logits = mx::add(logits, *bias);
      const auto logProbs = logProbabilities(mx::slice(logits, {0, 0}, {1, logits.shape(1)}));
      const auto best = ranked(logProbs, 2);
      auto candidate = [&](size_t i) {
        return i < best.size() ? printfText("%d %s %.3f", int(best[i]), quotedLiteral(tokenText(asr, best[i])).c_str(),
                                            double(logProbs[size_t(best[i])]))
                               : std::string();
      };
      steps.push_back(candidate(0) + " | " + candidate(1));
      const int32_t first = best.front();
      if (first == 151643 || first == 151645) break;
      kept.push_back(first);
      const mx::array x = mx::astype(asr.decoder->embed(mx::array(&first, {1, 1}, mx::int32)), asr.dtype);
      const mx::array out =
          asr.decoder->forwardOffline(x, state->cachePointers(), state->stepMask(), std::vector<std::shared_ptr<const DecoderAdapter>>{nullptr});
      state->steps += 1;
      logits = mx::astype(asr.decoder->lmHead(mx::squeeze(out, 1)), mx::float32);
    }
    lines.push_back("== prefix " + quotedLiteral(prefix) + " (" + std::to_string(ids.size()) + " tokens: " + listed(ids) + ")");
    lines.push_back("   output: " + quotedLiteral(prefix + asr.text(kept)));
    lines.push_back("   tokens: " + listed(kept));
    for (size_t i = 0; i < steps.size(); ++i) lines.push_back("   step " + std::to_string(i) + ": " + steps[i]);
  }
  return joined(lines, "\n");
}

}  // namespace tamsel::engine::VortelChecks
