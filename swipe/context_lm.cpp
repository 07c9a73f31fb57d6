#include "swipe/context_lm.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "ime-model/text/unicode_text.h"
#include "platform/base/check.h"
#include "swipe/split_mix64.h"

namespace tamsel::swipe {
namespace {

constexpr std::size_t kContextHeaderSize = 32;

std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// n reals from a running offset; the caller has checked that they lie inside the file.
std::vector<float> floats(std::span<const std::uint8_t> bytes, std::size_t& offset, std::size_t n) {
  std::vector<float> values(n);
  if (n > 0) std::memcpy(values.data(), bytes.data() + offset, n * sizeof(float));
  offset += n * sizeof(float);
  return values;
}

// S in 128 bits: every header value is below 2^32, so no term can wrap before the comparison.
__extension__ using Wide = __int128;

Wide requiredSize(Wide v, Wide h, Wide l) {
  const Wide first = 3 * h * ContextLM::kDim + 3 * h * h + 6 * h;
  const Wide later = 3 * h * h + 3 * h * h + 6 * h;
  return kContextHeaderSize + 36 * v + 4 * (first + (l - 1) * later) + 4 * (32 * h + 32);
}

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// out[k] = (Σ_c w[k·width + c]·x[c]) + b[k], summed from zero in ascending c, the bias last.
void affine(const std::vector<float>& w, const std::vector<float>& b, std::span<const float> x,
            std::vector<float>& out) {
  const std::size_t width = x.size();
  out.resize(b.size());
  for (std::size_t k = 0; k < b.size(); ++k) {
    const float* row = w.data() + k * width;
    float sum = 0;
    for (std::size_t c = 0; c < width; ++c) sum += row[c] * x[c];
    out[k] = sum + b[k];
  }
}

}  // namespace

std::string ContextLM::LoadError::description() const {
  if (const auto* file = std::get_if<platform::FileError>(&error)) return file->description();
  return "read context model: " + std::get<Failure>(error).message;
}

std::expected<std::shared_ptr<const ContextLM>, ContextLM::LoadError> ContextLM::contentsOf(
    const std::filesystem::path& path) {
  auto mapped = platform::MappedFile::open(path);
  if (!mapped) return std::unexpected(LoadError{mapped.error()});
  auto storage = std::make_shared<Storage>();
  storage->mapped.emplace(std::move(*mapped));
  auto model = over(std::move(storage));
  if (!model) return std::unexpected(LoadError{model.error()});
  return std::move(*model);
}

std::expected<std::shared_ptr<const ContextLM>, ContextLM::Failure> ContextLM::fromData(
    std::vector<std::uint8_t> data) {
  auto storage = std::make_shared<Storage>();
  storage->owned = std::move(data);
  return over(std::move(storage));
}

std::expected<std::shared_ptr<const ContextLM>, ContextLM::Failure> ContextLM::over(
    std::shared_ptr<const Storage> storage) {
  const std::span<const std::uint8_t> bytes =
      storage->mapped ? storage->mapped->bytes() : std::span<const std::uint8_t>(storage->owned);
  const auto fail = [](std::string message) { return std::unexpected(Failure{std::move(message)}); };
  if (bytes.size() <= kContextHeaderSize || std::memcmp(bytes.data(), "CLM1", 4) != 0) return fail("not a CLM1 file");
  const std::uint32_t v = u32(bytes, 4), dim = u32(bytes, 8), h = u32(bytes, 12), l = u32(bytes, 16),
                      c = u32(bytes, 20), bos = u32(bytes, 24), unk = u32(bytes, 28);
  if (dim != kDim) return fail("dim " + std::to_string(dim) + ": only 32 is supported");
  // Refused here so that rows, state and mix can trust the ids and the last layer.
  for (const auto& [field, id] : {std::pair{"bos", bos}, std::pair{"unk", unk}}) {
    if (id >= v) return fail(std::string(field) + " " + std::to_string(id) + ": not below vocab " + std::to_string(v));
    if (id > std::numeric_limits<std::int32_t>::max())
      return fail(std::string(field) + " " + std::to_string(id) + ": above 2147483647");
  }
  if (l == 0) return fail("layers 0: at least one layer is needed");
  // A layer of no units costs no bytes, so a short file could ask for billions of them.
  if (h == 0) return fail("hidden 0: at least one unit is needed");
  const Wide size = requiredSize(v, h, l);
  if (size > std::numeric_limits<std::int64_t>::max())
    return fail("size overflows: vocab " + std::to_string(v) + ", hidden " + std::to_string(h) + ", layers " +
                std::to_string(l));
  if (static_cast<std::uint64_t>(size) > bytes.size())
    return fail("truncated: " + std::to_string(static_cast<std::int64_t>(size)) + " > " + std::to_string(bytes.size()) +
                " bytes");

  std::shared_ptr<ContextLM> model(new ContextLM());
  model->vocab_ = v;
  model->hidden_ = h;
  model->context_ = c;
  model->bos_ = static_cast<std::int32_t>(bos);
  model->unk_ = static_cast<std::int32_t>(unk);
  model->bytes_ = bytes;
  model->storage_ = std::move(storage);
  model->rowsOffset_ = kContextHeaderSize + 4 * static_cast<std::int64_t>(v);
  std::size_t offset = kContextHeaderSize + 36 * static_cast<std::size_t>(v);
  const std::size_t hidden = h;
  for (std::uint32_t layer = 0; layer < l; ++layer) {
    Layer entry;
    entry.input = layer == 0 ? kDim : h;
    entry.wIH = floats(bytes, offset, 3 * hidden * static_cast<std::size_t>(entry.input));
    entry.wHH = floats(bytes, offset, 3 * hidden * hidden);
    entry.bIH = floats(bytes, offset, 3 * hidden);
    entry.bHH = floats(bytes, offset, 3 * hidden);
    model->gru_.push_back(std::move(entry));
  }
  model->wOut_ = floats(bytes, offset, kDim * hidden);
  model->bOut_ = floats(bytes, offset, kDim);
  return model;
}

float ContextLM::scale(std::int64_t row) const {
  float value;
  std::memcpy(&value, bytes_.data() + scaleOffset_ + 4 * row, sizeof value);
  return value;
}

float ContextLM::score(std::int64_t row, const std::array<float, kDim>& query) const {
  const auto* q = reinterpret_cast<const std::int8_t*>(bytes_.data() + rowsOffset_ + kDim * row);
  float sum = 0;
  for (int d = 0; d < kDim; ++d) sum += static_cast<float>(q[d]) * query[d];
  return scale(row) * sum;
}

ContextLM::State ContextLM::state(std::span<const std::int32_t> words, bool sentenceStart) const {
  std::vector<std::int32_t> sequence;
  const std::size_t window = static_cast<std::size_t>(context_);
  if (sentenceStart && words.size() < window) {
    sequence.push_back(bos_);
    sequence.insert(sequence.end(), words.begin(), words.end());
  } else {
    sequence.assign(words.end() - static_cast<std::ptrdiff_t>(std::min(window, words.size())), words.end());
  }

  std::vector<std::vector<float>> h(gru_.size(), std::vector<float>(static_cast<std::size_t>(hidden_), 0.0f));
  std::vector<float> x(kDim), gi, gh;
  const std::size_t hidden = static_cast<std::size_t>(hidden_);
  for (const std::int32_t id : sequence) {
    const std::int64_t row = known(id);
    const float rowScale = scale(row);
    const auto* q = reinterpret_cast<const std::int8_t*>(bytes_.data() + rowsOffset_ + kDim * row);
    x.resize(kDim);
    for (int d = 0; d < kDim; ++d) x[d] = static_cast<float>(q[d]) * rowScale;
    for (std::size_t j = 0; j < gru_.size(); ++j) {
      const Layer& layer = gru_[j];
      std::vector<float>& state = h[j];
      affine(layer.wIH, layer.bIH, x, gi);
      affine(layer.wHH, layer.bHH, state, gh);
      for (std::size_t k = 0; k < hidden; ++k) {
        const float r = sigmoid(gi[k] + gh[k]);
        const float z = sigmoid(gi[hidden + k] + gh[hidden + k]);
        const float n = std::tanh(gi[2 * hidden + k] + r * gh[2 * hidden + k]);
        state[k] = (1 - z) * n + z * state[k];
      }
      x = state;
    }
  }

  State result;
  const std::vector<float>& last = h.back();
  for (int i = 0; i < kDim; ++i) {
    float sum = bOut_[static_cast<std::size_t>(i)];
    for (std::size_t c = 0; c < hidden; ++c) sum += wOut_[static_cast<std::size_t>(i) * hidden + c] * last[c];
    result.query[static_cast<std::size_t>(i)] = sum;
  }
  // One pass of dot products over the rows, kept for the sum: the rows are the state's main cost.
  std::vector<float> scores(static_cast<std::size_t>(vocab_));
  float m = -std::numeric_limits<float>::infinity();
  for (std::int64_t v = 0; v < vocab_; ++v)
    m = std::max(m, scores[static_cast<std::size_t>(v)] = score(v, result.query));
  // Summed in double: a hundred thousand float terms would lose the small ones.
  double total = 0;
  for (const float s : scores) total += std::exp(static_cast<double>(s - m));
  result.logZ = m + static_cast<float>(std::log(total));
  return result;
}

float ContextLM::logProb(std::int32_t word, const State& state) const {
  return score(known(word), state.query) - state.logZ;
}

std::vector<std::uint8_t> ContextLM::randomFile(std::int64_t vocab, std::int64_t hidden, std::int64_t layers,
                                                std::int64_t context, std::uint64_t seed) {
  constexpr std::int64_t kLimit = std::int64_t{1} << 32;
  TAMSEL_CHECK(vocab >= 2 && vocab < kLimit && hidden >= 0 && hidden < kLimit && layers >= 1 && layers < kLimit &&
                   context >= 0 && context < kLimit,
               "randomFile: vocab ≥ 2, layers ≥ 1 and every size below 2^32");
  const Wide size = requiredSize(vocab, hidden, layers);
  TAMSEL_CHECK(size < (Wide{1} << 40), "randomFile: a model above a terabyte");
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(size));
  const auto put32 = [&](std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  const auto putFloat = [&](float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put32(bits);
  };
  out.insert(out.end(), {'C', 'L', 'M', '1'});
  for (const std::int64_t value : {vocab, std::int64_t{kDim}, hidden, layers, context, vocab - 2, vocab - 1})
    put32(static_cast<std::uint32_t>(value));
  for (std::int64_t v = 0; v < vocab; ++v) putFloat(0.02f);
  SplitMix64 random(seed);
  for (std::int64_t i = 0; i < vocab * kDim; ++i)
    out.push_back(static_cast<std::uint8_t>((random.next() >> 56) ^ 0x80));
  while (out.size() % 4 != 0) out.push_back(0);
  const auto putRandom = [&](std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      const float u = static_cast<float>(random.next() >> 40) * 0x1p-24f;
      putFloat((u + u - 1) * 0.1f);
    }
  };
  for (std::int64_t layer = 0; layer < layers; ++layer) {
    const std::int64_t input = layer == 0 ? kDim : hidden;
    putRandom(3 * hidden * input + 3 * hidden * hidden + 6 * hidden);
  }
  putRandom(kDim * hidden + kDim);
  return out;
}

float ContextMix::mix(std::int32_t word, float bigram) const {
  if (word < 0 || word >= lm_->vocab() - 2) return bigram;
  const float p = lm_->logProb(word, state_);
  return std::log(lambda_ * std::exp(p) + (1 - lambda_) * std::exp(bigram));
}

ContextMix::Context ContextMix::context(const std::optional<std::string>& text) {
  Context result;
  if (!text) return result;
  const auto characters = ime_model::unicode::graphemes(*text);
  std::size_t start = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    if (c == "." || c == "!" || c == "?" || c == "\n") start = i + 1;
  }
  std::string sentence;
  for (std::size_t i = start; i < characters.size(); ++i) sentence += characters[i];
  sentence = ime_model::unicode::lowercased(sentence);
  for (std::size_t at = 0; (at = sentence.find("\u2019", at)) != std::string::npos;) sentence.replace(at, 3, "'");

  std::vector<std::string> words;
  std::string current;
  const auto end = [&] {
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  for (const std::string_view c : ime_model::unicode::graphemes(sentence)) {
    if (ime_model::unicode::isLetter(c)) {
      current += c;
    } else if (c == "'") {
      if (!current.empty()) current += c;
    } else {
      end();
    }
  }
  end();
  constexpr std::size_t kMostWords = 8;
  result.sentenceStart = words.size() < kMostWords;
  const std::size_t skip = words.size() > kMostWords ? words.size() - kMostWords : 0;
  result.words.assign(std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(skip)),
                      std::make_move_iterator(words.end()));
  return result;
}

}  // namespace tamsel::swipe
