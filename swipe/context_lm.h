#pragma once
// The context language model "CLM1": a small stacked GRU over the sentence's previous words, whose
// last state projects to a 32-value query. A word's log-probability is then one dot product with its
// int8 embedding row minus the normaliser, so a context costs one pass over the vocabulary and every
// candidate one dot product. ContextMix interpolates it with the lexicon's bigram probability.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/file.h"

namespace tamsel::swipe {

class ContextLM {
 public:
  static constexpr int kDim = 32;

  struct State {
    std::array<float, kDim> query{};
    float logZ = 0;
  };

  // The file is not a model this system can run; the message names the field.
  struct Failure {
    std::string message;
  };
  struct LoadError {
    std::variant<Failure, platform::FileError> error;
    std::string description() const;
  };

  // A memory-mapped read, then fromData's checks. Shared by reference: a model is never modified.
  static std::expected<std::shared_ptr<const ContextLM>, LoadError> contentsOf(const std::filesystem::path& path);
  static std::expected<std::shared_ptr<const ContextLM>, Failure> fromData(std::vector<std::uint8_t> data);

  // A well-formed file of the given sizes with seeded random weights; the same arguments give the
  // same bytes. vocab ≥ 2 and every size below 2^32.
  static std::vector<std::uint8_t> randomFile(std::int64_t vocab, std::int64_t hidden, std::int64_t layers,
                                              std::int64_t context, std::uint64_t seed);

  std::int64_t vocab() const { return vocab_; }
  std::int64_t dim() const { return kDim; }
  std::int64_t hidden() const { return hidden_; }
  std::int64_t layers() const { return static_cast<std::int64_t>(gru_.size()); }
  std::int64_t context() const { return context_; }
  std::int32_t bos() const { return bos_; }
  std::int32_t unk() const { return unk_; }
  std::size_t byteCount() const { return bytes_.size(); }

  // `words` oldest first; an id outside the vocabulary is the unknown word. Pure.
  State state(std::span<const std::int32_t> words, bool sentenceStart) const;
  float logProb(std::int32_t word, const State& state) const;

 private:
  struct Layer {
    std::vector<float> wIH, wHH, bIH, bHH;
    std::int64_t input = 0;
  };
  struct Storage {
    std::vector<std::uint8_t> owned;
    std::optional<platform::MappedFile> mapped;
  };

  ContextLM() = default;
  static std::expected<std::shared_ptr<const ContextLM>, Failure> over(std::shared_ptr<const Storage> storage);
  std::int32_t known(std::int32_t word) const { return word < 0 || word >= vocab_ ? unk_ : word; }
  float scale(std::int64_t row) const;
  // scale · (integer row · query): the row stays quantised.
  float score(std::int64_t row, const std::array<float, kDim>& query) const;

  std::int64_t vocab_ = 0, hidden_ = 0, context_ = 0;
  std::int32_t bos_ = 0, unk_ = 0;
  std::shared_ptr<const Storage> storage_;
  std::span<const std::uint8_t> bytes_;
  std::int64_t scaleOffset_ = 32, rowsOffset_ = 0;
  std::vector<Layer> gru_;
  std::vector<float> wOut_, bOut_;
};

// A model, a state for the text before the cursor and the context model's weight in the mixture.
class ContextMix {
 public:
  // What a host passes as lambda when it has no better value; set before decoding starts.
  static inline float defaultLambda = 0.7f;

  struct Context {
    std::vector<std::string> words;  // lower-cased, at most 8, oldest first
    bool sentenceStart = true;
  };

  ContextMix(std::shared_ptr<const ContextLM> lm, ContextLM::State state, float lambda)
      : lm_(std::move(lm)), state_(state), lambda_(lambda) {}

  const ContextLM& lm() const { return *lm_; }
  const ContextLM::State& state() const { return state_; }
  float lambda() const { return lambda_; }

  // ln(λ·p_context + (1 − λ)·p_bigram); the sentence-start and unknown ids (the last two) and ids
  // outside the vocabulary keep the bigram value.
  float mix(std::int32_t word, float bigram) const;

  // The words of the current sentence before the cursor.
  static Context context(const std::optional<std::string>& text);

 private:
  std::shared_ptr<const ContextLM> lm_;
  ContextLM::State state_;
  float lambda_;
};

}  // namespace tamsel::swipe
