#pragma once
// RewindGoldenRecorder: captures reference ("golden") vectors of a real streaming session into a folder
// of safetensors files, so that another implementation of the model can be compared with them number by
// number: the decoder's inputs and cache before the first forward of each situation and its outputs
// after it ("decoder-%04d-<phase>-<ring state>-<region>"), the session's encoder passes under the
// baseline policy ("encoder-%04d"), its pulses ("pulse-%04d") and its final audio ("frontend").
//
// Nothing in the applications makes one: a developer tool installs it on an inference service, which
// hands it to its decoder and to the sessions it opens. No locks: it is driven on the thread that runs
// the engine work it observes. Files are created exclusively, never over an existing entry; the first
// failed save is kept, every later save skipped (the counters still advance), and check() reports it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "engine/decoder/ring_kv_cache.h"
#include "mx/mx.h"

namespace tamsel::engine {

// A golden-file step that failed: the folder not made, or a file the writer could not create.
struct RewindGoldenError {
  std::string message;
  const std::string& description() const { return message; }
};

// The counters of one pulse, as a pulse file holds them.
struct GoldenPulse {
  int64_t pulseIndex = 0;
  int64_t audioRowsTotal = 0;
  int64_t rewindDepth = 0;
  int64_t keptTokens = 0;
  int64_t generatedTokens = 0;
  int64_t textFirstLive = 0;
};

class RewindGoldenRecorder {
 public:
  using Arrays = std::map<std::string, mx::array>;

  // Creates the folder (with its parents; an existing one is fine).
  static std::expected<std::shared_ptr<RewindGoldenRecorder>, RewindGoldenError> make(std::filesystem::path directory);

  // A capture name: the prefix, then n formatted with "%04d" ("pulse-0007", "decoder-12345").
  static std::string numberedName(const std::string& prefix, int64_t n);

  // The stored error of a failed save, if any.
  std::expected<void, RewindGoldenError> check() const;
  // Writes "<name>.safetensors" in the folder with `metadata` plus "phase" and "append_index" (which
  // win over the caller's), unless an earlier save failed.
  void save(const Arrays& arrays, const std::string& name, std::map<std::string, std::string> metadata = {});

  // Before a decoder forward of input [1, rows, hidden] into `slots`: the "before" arrays when this is the
  // first forward of its situation, else none. Every call counts in decoderCalls. A cache or input of
  // more than one sequence stops the process.
  std::optional<Arrays> beginDecoder(const mx::array& input, const std::vector<int64_t>& slots,
                                     const RingKVCache& cache);
  // After a captured forward: adds the outputs (hidden [1, rows, hidden], the last row's logits) and the
  // cache after it, and saves the capture begun by beginDecoder.
  void endDecoder(Arrays before, const mx::array& hidden, const mx::array& logits, const RingKVCache& cache);
  // "pulse-%04d" with the pulse index: the committed tokens and the pulse's six counters.
  void recordPulse(const GoldenPulse& pulse, std::span<const int32_t> tokens);
  // "frontend": the PCM samples and the raw log-mel frames (flat, nMels per frame; nMels > 0).
  void recordFinalAudio(std::span<const float> pcm, std::span<const float> mel, int64_t nMels);

  const std::filesystem::path directory;
  std::string phase = "append";  // set by the tool: the stage of its run
  int64_t appendIndex = 0;       // set by the tool: the current append
  int64_t decoderCaptures = 0;
  int64_t encoderCaptures = 0;  // advanced by the session after each encoder capture
  std::set<std::string> selected;
  int64_t decoderCalls = 0;
  std::string pendingName;
  std::optional<RewindGoldenError> error;

 private:
  explicit RewindGoldenRecorder(std::filesystem::path dir) : directory(std::move(dir)) {}
};

}  // namespace tamsel::engine
