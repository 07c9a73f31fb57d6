#include "engine/streaming/context_row_generator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "platform/base/check.h"

namespace tamsel::engine {
namespace {

constexpr float kNormGuard = 1e-6f;

// meanRow repeated r times end to end [r·H], float32.
mx::array repeatedRow(const mx::array& meanRow, int64_t r) {
  TAMSEL_CHECK(meanRow.ndim() == 1 && r >= 1, "context rows: a mean row [H] and at least one row per token");
  return mx::tile(mx::astype(meanRow, mx::float32), {static_cast<int>(r)});
}

int32_t i32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

std::string ContextRowsError::description() const {
  return kind == Kind::incompatible ? "incompatible (" + message + ")" : "row build failed (" + message + ")";
}

std::string description(const ContextRowsLoadError& error) {
  return std::visit([](const auto& e) -> std::string { return e.description(); }, error);
}

std::optional<ContextRowGenerator::Kind> ContextRowGenerator::kind(std::string_view rawValue) {
  if (rawValue == "linear") return Kind::linear;
  if (rawValue == "table") return Kind::table;
  if (rawValue == "mlp") return Kind::mlp;
  return std::nullopt;
}

std::string_view ContextRowGenerator::rawValue(Kind kind) {
  switch (kind) {
    case Kind::linear: return "linear";
    case Kind::table: return "table";
    case Kind::mlp: return "mlp";
  }
  return "";
}

ContextRowGenerator::ContextRowGenerator(Kind kind, int64_t rowsPerToken, int64_t hidden, Weights weights)
    : kind_(kind), rowsPerToken_(rowsPerToken), hidden_(hidden), weights_(std::move(weights)) {
  reindex();
}

void ContextRowGenerator::reindex() {
  index_.clear();
  auto ids = weights_.find("ids");
  if (ids == weights_.end()) return;
  const std::vector<int32_t> values = ids->second.to_vector<int32_t>();
  for (size_t i = 0; i < values.size(); ++i) index_[values[i]] = static_cast<int64_t>(i) + 1;
}

ContextRowGenerator ContextRowGenerator::linear(int64_t rowsPerToken, const mx::array& meanRow) {
  const int32_t h = meanRow.shape(0), width = i32(rowsPerToken * h);
  return ContextRowGenerator(Kind::linear, rowsPerToken, h,
                             {{"w", mx::zeros({h, width}, mx::float32)}, {"b", repeatedRow(meanRow, rowsPerToken)}});
}

ContextRowGenerator ContextRowGenerator::table(int64_t rowsPerToken, std::span<const int32_t> tokens,
                                               const mx::array& meanRow) {
  const std::set<int32_t> distinct(tokens.begin(), tokens.end());
  const std::vector<int32_t> ids(distinct.begin(), distinct.end());
  const mx::array row = repeatedRow(meanRow, rowsPerToken);
  const mx::array table = mx::contiguous(mx::broadcast_to(row, {i32(ids.size()) + 1, row.shape(0)}));
  return ContextRowGenerator(Kind::table, rowsPerToken, meanRow.shape(0),
                             {{"table", table}, {"ids", mx::array(ids.begin(), {i32(ids.size())}, mx::int32)}});
}

ContextRowGenerator ContextRowGenerator::mlp(int64_t rowsPerToken, const mx::array& meanRow, int64_t width, uint64_t seed) {
  const int32_t h = meanRow.shape(0), w = i32(width);
  const float scale = static_cast<float>(1.0 / std::sqrt(static_cast<double>(h)));
  mx::array w1 = mx::multiply(mx::random::normal({h, w}, mx::float32, 0.0f, 1.0f, mx::random::key(seed)), mx::array(scale));
  return ContextRowGenerator(Kind::mlp, rowsPerToken, h,
                             {{"w1", w1},
                              {"b1", mx::zeros({w}, mx::float32)},
                              {"w2", mx::zeros({w, i32(rowsPerToken * h)}, mx::float32)},
                              {"b2", repeatedRow(meanRow, rowsPerToken)}});
}

std::vector<std::string> ContextRowGenerator::parameterNames() const {
  switch (kind_) {
    case Kind::linear: return {"w", "b"};
    case Kind::table: return {"table"};
    case Kind::mlp: return {"w1", "b1", "w2", "b2"};
  }
  return {};
}

std::optional<float> ContextRowGenerator::fixedNorm() const {
  auto norm = weights_.find("norm");
  if (norm == weights_.end()) return std::nullopt;
  return norm->second.item<float>();
}

ContextRowGenerator ContextRowGenerator::withFixedNorm(float norm) const {
  Weights weights = weights_;
  weights.insert_or_assign("norm", mx::array({norm}, mx::float32));
  return ContextRowGenerator(kind_, rowsPerToken_, hidden_, std::move(weights));
}

std::optional<int64_t> ContextRowGenerator::knownTokens() const {
  if (kind_ != Kind::table) return std::nullopt;
  return static_cast<int64_t>(index_.size());
}

int64_t ContextRowGenerator::bytes(mx::Dtype dtype) const {
  int64_t total = 0;
  for (const mx::array& p : parameters()) total += static_cast<int64_t>(p.size()) * dtype.size();
  return total;
}

std::vector<mx::array> ContextRowGenerator::parameters() const {
  std::vector<mx::array> params;
  for (const std::string& name : parameterNames()) {
    auto found = weights_.find(name);
    TAMSEL_CHECK(found != weights_.end(), "context-row generator: every parameter of its kind is present");
    params.push_back(found->second);
  }
  return params;
}

ContextRowGenerator ContextRowGenerator::withParameters(const std::vector<mx::array>& params) const {
  const std::vector<std::string> names = parameterNames();
  TAMSEL_CHECK(params.size() == names.size(), "context-row generator: one array per parameter");
  Weights weights = weights_;
  for (size_t i = 0; i < names.size(); ++i) weights.insert_or_assign(names[i], params[i]);
  return ContextRowGenerator(kind_, rowsPerToken_, hidden_, std::move(weights));
}

mx::array ContextRowGenerator::rows(std::span<const int32_t> tokens, const std::vector<mx::array>& params,
                                    const Embeddings& embeddings) const {
  const int32_t n = i32(static_cast<int64_t>(tokens.size())), h = i32(hidden_);
  if (n == 0) return mx::zeros({1, 0, h}, mx::float32);
  mx::array y;
  if (kind_ == Kind::table) {
    std::vector<int32_t> at;
    for (int32_t t : tokens) {
      auto found = index_.find(t);
      const int64_t row = found == index_.end() ? 0 : found->second;
      TAMSEL_CHECK(row <= std::numeric_limits<int32_t>::max(), "context rows: a table row within 32 bits");
      at.push_back(static_cast<int32_t>(row));
    }
    y = mx::take(params[0], mx::array(at.begin(), {n}, mx::int32), 0);
  } else {
    const mx::array e = mx::stop_gradient(mx::astype(embeddings(), mx::float32));
    y = mx::add(mx::matmul(e, params[0]), params[1]);
    if (kind_ == Kind::mlp) y = mx::add(mx::matmul(mx::nn::gelu(y), params[2]), params[3]);
  }
  y = mx::reshape(y, {1, i32(n * rowsPerToken_), h});
  if (const auto f = fixedNorm()) {
    const mx::array norm = mx::sqrt(mx::sum(mx::square(y), std::vector<int>{-1}, true));
    y = mx::divide(mx::multiply(y, mx::array(*f)), mx::add(norm, mx::array(kNormGuard)));
  }
  return y;
}

mx::array ContextRowGenerator::rows(std::span<const int32_t> tokens, const Embeddings& embeddings) const {
  mx::array y = rows(tokens, parameters(), embeddings);
  y.eval();
  return y;
}

std::expected<void, ContextRowsWriteError> ContextRowGenerator::save(const std::filesystem::path& file) const {
  constexpr int64_t limit = std::numeric_limits<int32_t>::max();
  if (rowsPerToken_ < 0 || rowsPerToken_ > limit || hidden_ < 0 || hidden_ > limit) {
    return std::unexpected(ContextRowsWriteError{file.string() + ": rows per token " + std::to_string(rowsPerToken_) +
                                                 " or hidden size " + std::to_string(hidden_) + " exceeds 32 bits"});
  }
  std::unordered_map<std::string, mx::array> arrays(weights_.begin(), weights_.end());
  const int32_t code = kind_ == Kind::linear ? 0 : kind_ == Kind::table ? 1 : 2;
  arrays.insert_or_assign("meta", mx::array({i32(rowsPerToken_), i32(hidden_), code}, mx::int32));
  try {
    mx::save_safetensors(file.string(), arrays);
  } catch (const mx::Error& e) {
    return std::unexpected(ContextRowsWriteError{e.what()});
  }
  return {};
}

std::expected<ContextRowGenerator, ContextRowsLoadError> ContextRowGenerator::load(const std::filesystem::path& file) {
  std::unordered_map<std::string, mx::array> arrays;
  try {
    arrays = mx::load_safetensors(file.string()).first;
  } catch (const mx::Error& e) {
    return std::unexpected(TensorLoadError{e.what()});
  }
  auto refuse = [&](const std::string& what) {
    return std::unexpected(InferenceError::decoderWeightsMismatch(file.string() + ": " + what));
  };
  auto meta = arrays.find("meta");
  if (meta == arrays.end() || meta->second.size() != 3) return refuse("no context-row generator meta");
  const std::vector<int32_t> m = meta->second.to_vector<int32_t>();
  arrays.erase(meta);
  const Kind kind = m[2] == 0 ? Kind::linear : m[2] == 1 ? Kind::table : Kind::mlp;
  ContextRowGenerator generator(kind, m[0], m[1], Weights(arrays.begin(), arrays.end()));
  for (const std::string& name : generator.parameterNames()) {
    if (!generator.weights_.contains(name)) {
      return refuse("the " + std::string(rawValue(kind)) + " context-row generator has no \"" + name + "\"");
    }
  }
  if (kind == Kind::table) {
    const mx::array& table = generator.weights_.at("table");
    const int64_t need = generator.weights_.contains("ids") ? generator.weights_.at("ids").size() + 1 : 1;
    if (table.ndim() != 2 || table.shape(0) < need) {
      return refuse("a context-row table of shape " + mx::shape_text(table.shape()) + " for " + std::to_string(need - 1) +
                    " token ids");
    }
  }
  return generator;
}

}  // namespace tamsel::engine
