#pragma once
// ContextRowGenerator: a small trainable model that turns the tokens of text dictated earlier into rows
// of the decoder's input-embedding space, r rows per token, placed in front of a new dictation's audio
// rows. Three kinds: a linear map of the token embedding, a lookup table by token, a two-layer
// perceptron; every fresh generator emits the mean audio row for every token. A generator file is one
// safetensors file: its weights under their names and "meta" = [rowsPerToken, hidden, kind code].
//
// Also the records used with it: ContextExample (one training example) and ContextRowsError.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/decoder/decoder_adapter.h"
#include "engine/offline/inference_error.h"
#include "mx/mx.h"

namespace tamsel::engine {

struct ContextRowsError {
  enum class Kind { incompatible, failed };
  Kind kind;
  std::string message;
  static ContextRowsError incompatible(std::string m) { return {Kind::incompatible, std::move(m)}; }
  static ContextRowsError failed(std::string m) { return {Kind::failed, std::move(m)}; }
  // "incompatible (<message>)" or "row build failed (<message>)".
  std::string description() const;
  bool operator==(const ContextRowsError&) const = default;
};

// A generator file that did not load: the generator's own refusal (InferenceError::decoderWeightsMismatch
// naming the file) or the array layer's, its text unchanged.
using ContextRowsLoadError = std::variant<InferenceError, TensorLoadError>;
std::string description(const ContextRowsLoadError& error);

// The array layer's failure to write a generator file, or a size the file's 32-bit "meta" cannot hold.
struct ContextRowsWriteError {
  std::string message;
  const std::string& description() const { return message; }
};

// One training example: text dictated before, the text that follows it, and the audio rows of the
// following speech in the decoder's embedding space [1, S, H].
struct ContextExample {
  std::string context;
  std::string continuation;
  mx::array speech;
  std::optional<mx::array> contextSpeech{};  // carried, not read by the loss
};

class ContextRowGenerator {
 public:
  enum class Kind { linear, table, mlp };
  static std::optional<Kind> kind(std::string_view rawValue);  // "linear", "table", "mlp"
  static std::string_view rawValue(Kind kind);

  using Weights = std::map<std::string, mx::array>;
  // Yields the token embeddings [n, H] of the tokens being turned into rows, when the kind needs them.
  using Embeddings = std::function<mx::array()>;

  ContextRowGenerator(Kind kind, int64_t rowsPerToken, int64_t hidden, Weights weights);
  // Fresh generators; meanRow is the mean audio row [H].
  static ContextRowGenerator linear(int64_t rowsPerToken, const mx::array& meanRow);
  static ContextRowGenerator table(int64_t rowsPerToken, std::span<const int32_t> tokens, const mx::array& meanRow);
  static ContextRowGenerator mlp(int64_t rowsPerToken, const mx::array& meanRow, int64_t width, uint64_t seed);

  Kind kind() const { return kind_; }
  int64_t rowsPerToken() const { return rowsPerToken_; }
  int64_t hidden() const { return hidden_; }
  const Weights& weights() const { return weights_; }
  const std::unordered_map<int32_t, int64_t>& index() const { return index_; }

  // The parameters of the kind in the order rows() and training take them.
  std::vector<std::string> parameterNames() const;
  std::optional<float> fixedNorm() const;
  ContextRowGenerator withFixedNorm(float norm) const;
  // The table kind's number of known tokens; none for the other kinds.
  std::optional<int64_t> knownTokens() const;
  // Bytes of the parameters stored as `dtype` ("ids" and "norm" not counted).
  int64_t bytes(mx::Dtype dtype) const;
  // The stored parameters in parameterNames() order.
  std::vector<mx::array> parameters() const;
  // A copy with these parameters stored under parameterNames().
  ContextRowGenerator withParameters(const std::vector<mx::array>& params) const;

  // Rows [1, n·r, H] of the tokens with these parameters (the embeddings are constants for gradients);
  // lazy.
  mx::array rows(std::span<const int32_t> tokens, const std::vector<mx::array>& params, const Embeddings& embeddings) const;
  // The same with the stored parameters, evaluated.
  mx::array rows(std::span<const int32_t> tokens, const Embeddings& embeddings) const;

  std::expected<void, ContextRowsWriteError> save(const std::filesystem::path& file) const;
  // A file without a 3-value "meta", without a parameter of its kind, or a table with fewer rows than
  // its ids need is refused naming the file; an unreadable file with the array layer's text.
  static std::expected<ContextRowGenerator, ContextRowsLoadError> load(const std::filesystem::path& file);

 private:
  void reindex();

  Kind kind_;
  int64_t rowsPerToken_;
  int64_t hidden_;
  Weights weights_;
  std::unordered_map<int32_t, int64_t> index_;
};

}  // namespace tamsel::engine
