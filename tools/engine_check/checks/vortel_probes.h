#pragma once
// VortelChecks, probe part: a pack's speech model run on WAV files, to compare Vortel executions and
// prompts. transcribe writes one JSON line per file (text, tokens, stop reason, work times); headerProbe
// shows the likeliest next tokens right after the audio and after a forced language header; nextToken
// the likeliest after a header and each of several text prefixes, with the log-probabilities of
// watched words; pulseProbe decodes greedily after a multilingual task prefix. Each loads the check service and a whole-clip recogniser over its towers; only 16 kHz
// files are taken (nothing is resampled). Reports are lines joined by "\n"; nothing is echoed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/packs/loading/mlx_pack.h"

namespace tamsel::engine::VortelChecks {

// Reads VORTEL_PROMPT ("official" or "noSystem": the prompt style), VORTEL_LANGUAGE (a forced language)
// and VORTEL_WINDOW (the encoder window in rows) once per call. The execution is forced as in bench.
std::expected<std::string, std::string> transcribe(const std::filesystem::path& pack, MLXPack::VortelExecution execution,
                                                   const std::vector<std::filesystem::path>& wavs);
// The pack's own execution. `language` as the recogniser's name tokens key it ("English").
std::expected<std::string, std::string> headerProbe(const std::filesystem::path& pack,
                                                    const std::vector<std::filesystem::path>& wavs,
                                                    const std::string& language);
// No execution: the pack's own ("pack default").
std::expected<std::string, std::string> nextToken(const std::filesystem::path& pack,
                                                  std::optional<MLXPack::VortelExecution> execution,
                                                  const std::filesystem::path& wav, const std::string& language,
                                                  const std::vector<std::string>& prefixes,
                                                  const std::vector<std::string>& watch);

// Greedy decoding, at most 96 steps a prefix, after the multilingual task prefix of `languages` (names
// such as "english"; "unknown language in [...]" otherwise), with history audio and text when given
// and, with scriptBias, a bias against the scripts none of the languages writes; the best two
// candidates of every step.
std::expected<std::string, std::string> pulseProbe(const std::filesystem::path& pack,
                                                   std::optional<MLXPack::VortelExecution> execution,
                                                   const std::filesystem::path& wav,
                                                   const std::optional<std::filesystem::path>& historyWAV,
                                                   const std::optional<std::string>& historyText,
                                                   const std::vector<std::string>& languages,
                                                   const std::vector<std::string>& prefixes, bool scriptBias);

}  // namespace tamsel::engine::VortelChecks
