#pragma once
// The streaming drafter: runs the draft model (Brannet) over a running 16 kHz stream and hands the
// captioning engines a cheap running transcript, whose new words decide when the main model runs.
// Callers hold it optionally and copy it between services built over the same towers.
// No draft network is known to this build (README.md): a loaded drafter keeps the stream's
// bookkeeping but drafts nothing, so every caller sees the silent drafter it must handle anyway.
// One owner at a time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/tokenizer/byte_level_bpe.h"
#include "engine/vad/brannet.h"

namespace tamsel::engine {

// Why a pack's drafter could not be loaded: the draft model's or the tokenizer's own error, unchanged.
struct StreamingDrafterError {
  std::variant<BrannetError, TokenizerError> cause;
  std::string description() const {
    return std::visit([](const auto& e) { return e.description(); }, cause);
  }
};

class StreamingDrafter {
 public:
  struct Step {
    std::vector<std::int32_t> tokens;  // the drafter's current text as recogniser token ids
    std::int64_t newWords = 0;         // words heard in the new audio
    bool sentenceEnded = false;
    bool operator==(const Step&) const = default;
  };
  // The running stream of one caption language.
  struct Stream {
    std::int64_t samples = 0;  // 16 kHz samples fed since the stream opened
  };
  // The draft network's CPU decoder state; none exists for any network this build knows.
  struct CpuDecoder;

  // The state of a new drafter: no stream, no CPU decoder, no stream language, no words.
  StreamingDrafter(Brannet brannet, ByteLevelBPE bpe) : brannet(std::move(brannet)), bpe(std::move(bpe)) {}

  static constexpr const char* modelFile = "brannet.safetensors";
  // The drafter a pack folder carries: "brannet.safetensors" in bfloat16 with the folder's byte-level
  // tokenizer ("merges.txt", "vocab.json"). Nothing when the model file or "merges.txt" is missing;
  // a present file that fails to load is an error.
  static std::expected<std::optional<StreamingDrafter>, StreamingDrafterError> load(const std::filesystem::path& pack);

  // Feeds new samples to the stream of `language` (nothing: the draft model decides); a different
  // language than the open stream's starts a new stream. Never fails.
  Step advance(std::span<const float> samples, std::optional<std::string> language);
  // The draft model's code for a caption language; nothing when the model does not cover it.
  std::optional<std::string> code(std::string_view language) const;
  // Drops the running stream (a new session starts).
  void reset();

  Brannet brannet;
  ByteLevelBPE bpe;
  std::optional<Stream> stream;
  std::shared_ptr<CpuDecoder> cpuDecoder;
  std::optional<std::string> streamLanguage;
  std::int64_t lastWords = 0;
  std::string beforeSlide;
  double overlapSeconds = 3.0;
};

}  // namespace tamsel::engine
