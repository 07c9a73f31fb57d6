// Loading decoder adapters from their two file forms. Every refusal is MediaCaptionError::adapter with
// the path and the tensor or key concerned; the arrays are converted, copied out of the file mapping and
// evaluated here, so no decode step pays for reading, transposing or converting them.
#include <charconv>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "engine/decoder/decoder_adapter.h"
#include "platform/base/check.h"

namespace tamsel::engine {

namespace {

using Tensors = std::unordered_map<std::string, mx::array>;

std::unexpected<DecoderAdapterError> refuse(std::string message) {
  return std::unexpected(DecoderAdapterError(MediaCaptionError::adapter(std::move(message))));
}

std::expected<Tensors, DecoderAdapterError> readTensors(const std::filesystem::path& file) {
  try {
    return mx::load_safetensors(file.string(), mx::Device{mx::Device::cpu}).first;
  } catch (const mx::Error& error) {
    return std::unexpected(TensorLoadError{error.what()});
  }
}

// Pieces of a dotted name, empty pieces dropped.
std::vector<std::string_view> dotted(std::string_view name) {
  std::vector<std::string_view> pieces;
  while (!name.empty()) {
    const size_t dot = name.find('.');
    const std::string_view piece = name.substr(0, dot);
    if (!piece.empty()) pieces.push_back(piece);
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  return pieces;
}

// A layer index written in decimal digits, below `layers`.
std::optional<int64_t> layerIndex(std::string_view text, int64_t layers) {
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value >= layers) return std::nullopt;
  return value;
}

bool isProjection(std::string_view name) { return !DecoderAdapter::module(name).empty(); }

// A row-contiguous copy of m's transpose in `dtype`, in a buffer of its own.
mx::array stored(const mx::array& m, mx::Dtype dtype) { return mx::copy(mx::astype(mx::transpose(m), dtype)); }

std::string shapeText(const mx::array& a) {
  std::string text = "[";
  for (size_t i = 0; i < a.ndim(); ++i) text += (i ? ", " : "") + std::to_string(a.shape(i));
  return text + "]";
}

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::expected<DecoderAdapter::SectionRows, DecoderAdapterError> readSectionRows(const Tensors& tensors,
                                                                         const std::filesystem::path& file,
                                                                         mx::Dtype dtype) {
  DecoderAdapter::SectionRows rows;
  auto ids = tensors.find("sections.ids"), table = tensors.find("sections.rows");
  if (ids == tensors.end() || table == tensors.end()) return rows;
  const mx::array& i = ids->second;
  const mx::array& r = table->second;
  if (i.ndim() != 1 || r.ndim() != 2 || r.shape(0) != i.shape(0))
    return refuse(file.string() + ": sections.ids " + shapeText(i) + " and sections.rows " + shapeText(r) + " differ");
  const mx::array tokens = mx::contiguous(mx::astype(i, mx::int32));
  const std::int32_t* token = tokens.data<std::int32_t>();
  for (int32_t k = 0; k < i.shape(0); ++k)
    rows.insert_or_assign(token[k], mx::copy(mx::astype(mx::reshape(mx::slice(r, {k, 0}, {k + 1, r.shape(1)}), {r.shape(1)}), dtype)));
  return rows;
}

// The own form's factors: every "….A" tensor with its ".B" partner.
std::expected<std::vector<DecoderAdapter::LayerFactors>, DecoderAdapterError> ownFactors(
    const Tensors& tensors, const std::filesystem::path& file, int64_t layers, mx::Dtype dtype) {
  std::vector<DecoderAdapter::LayerFactors> factors(static_cast<size_t>(layers));
  for (const auto& [name, a] : tensors) {
    if (!endsWith(name, ".A")) continue;
    const std::string stem = name.substr(0, name.size() - 2);
    const auto pieces = dotted(stem);
    const auto unexpected = [&] { return refuse(file.string() + ": unexpected tensor " + name); };
    if (pieces.size() != 4 || pieces[0] != "layers") return unexpected();
    const auto layer = layerIndex(pieces[1], layers);
    auto partner = tensors.find(stem + ".B");
    if (!layer || partner == tensors.end()) return unexpected();
    const mx::array& b = partner->second;
    if (a.ndim() != 2 || b.ndim() != 2 || a.shape(0) != b.shape(1)) return unexpected();
    if (!isProjection(pieces[3])) return refuse(file.string() + ": unknown projection " + std::string(pieces[3]));
    factors[static_cast<size_t>(*layer)].insert_or_assign(std::string(pieces[3]),
                                                          DecoderAdapter::FactorPair{stored(a, dtype), stored(b, dtype)});
  }
  return factors;
}

std::string adapterName(const std::filesystem::path& url) {
  const std::filesystem::path trimmed = url.has_filename() ? url : url.parent_path();
  if (trimmed.filename() == "adapter.safetensors") return trimmed.parent_path().filename().string();
  return trimmed.filename().string();
}

}  // namespace

std::expected<std::vector<DecoderAdapter::LayerFactors>, DecoderAdapterError> DecoderAdapter::peft(
    const std::filesystem::path& folder, int64_t layers, mx::Dtype dtype) {
  TAMSEL_CHECK(layers >= 0, "DecoderAdapter::peft: a layer count of at least 0");
  const std::filesystem::path configFile = folder / "adapter_config.json";
  const std::string path = configFile.string();
  auto bytes = platform::readFileBytes(configFile, platform::file_limits::document);
  if (!bytes) return std::unexpected(bytes.error());
  auto parsed = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& config = *parsed;
  if (!config.is_object()) return refuse(path + ": not a JSON object");

  const auto value = [&](const char* key) -> const nlohmann::json* {
    auto it = config.find(key);
    return it == config.end() ? nullptr : &*it;
  };
  const nlohmann::json* type = value("peft_type");
  if (!type || !type->is_string() || type->get<std::string>() != "LORA") return refuse(path + ": peft_type is not LORA");
  const nlohmann::json* r = value("r");
  const nlohmann::json* alpha = value("lora_alpha");
  if (!r || !r->is_number_integer() || r->get<int64_t>() < 1 || !alpha || !alpha->is_number())
    return refuse(path + ": missing r / lora_alpha");
  for (const char* flag : {"use_dora", "use_rslora", "lora_bias", "use_qalora"}) {
    const nlohmann::json* v = value(flag);
    if (v && v->is_boolean() && v->get<bool>()) return refuse(path + ": " + flag + " is not supported");
  }
  if (const nlohmann::json* bias = value("bias"); bias && bias->is_string() && bias->get<std::string>() != "none")
    return refuse(path + ": bias " + bias->get<std::string>() + " is not supported");
  for (const char* pattern : {"rank_pattern", "alpha_pattern"}) {
    const nlohmann::json* v = value(pattern);
    if (v && v->is_object() && !v->empty()) return refuse(path + ": " + pattern + " is not supported");
  }
  if (const nlohmann::json* modules = value("modules_to_save"); modules && modules->is_array())
    return refuse(path + ": modules_to_save is not supported");

  auto tensors = readTensors(folder / "adapter_model.safetensors");
  if (!tensors) return std::unexpected(tensors.error());
  const int64_t rank = r->get<int64_t>();
  const float scale = static_cast<float>(alpha->get<double>() / static_cast<double>(rank));

  static constexpr std::string_view prefix = "base_model.model.model.layers.";
  static constexpr std::string_view suffixA = ".lora_A.weight";
  std::vector<LayerFactors> factors(static_cast<size_t>(layers));
  size_t pairs = 0;
  for (const auto& [name, a] : *tensors) {
    if (!endsWith(name, suffixA)) continue;
    const std::string stem = name.substr(0, name.size() - suffixA.size());
    const auto unexpected = [&] { return refuse(path + ": unexpected tensor " + name); };
    if (!stem.starts_with(prefix)) return unexpected();
    const auto pieces = dotted(std::string_view(stem).substr(prefix.size()));
    if (pieces.size() != 3) return unexpected();
    const auto layer = layerIndex(pieces[0], layers);
    auto partner = tensors->find(stem + ".lora_B.weight");
    if (!layer || partner == tensors->end()) return unexpected();
    const mx::array& b = partner->second;
    if (a.ndim() != 2 || b.ndim() != 2 || a.shape(0) != rank || b.shape(1) != rank) return unexpected();
    if (!isProjection(pieces[2]) || module(pieces[2]) != pieces[1]) return refuse(path + ": unknown module " + stem);
    mx::array scaled = mx::multiply(mx::astype(b, mx::float32), mx::array(scale));
    factors[static_cast<size_t>(*layer)].insert_or_assign(std::string(pieces[2]),
                                                          FactorPair{stored(a, dtype), stored(scaled, dtype)});
    ++pairs;
  }
  if (2 * pairs != tensors->size())
    return refuse(path + ": " + std::to_string(tensors->size() - 2 * pairs) + " tensors are not LoRA A/B pairs");
  return factors;
}

std::expected<std::shared_ptr<const DecoderAdapter>, DecoderAdapterError> DecoderAdapter::load(
    const std::filesystem::path& url, int64_t layers, mx::Dtype dtype) {
  TAMSEL_CHECK(layers >= 0, "DecoderAdapter::load: a layer count of at least 0");
  std::error_code ignored;
  const bool folder = std::filesystem::is_directory(url, ignored);
  std::string name = adapterName(url);
  std::vector<LayerFactors> factors;
  SectionRows rows;
  ModBase base = ModBase::vesk();
  if (folder && std::filesystem::exists(url / "adapter_config.json", ignored)) {
    auto imported = peft(url, layers, dtype);
    if (!imported) return std::unexpected(imported.error());
    factors = std::move(*imported);
  } else {
    const std::filesystem::path file = folder ? url / "adapter.safetensors" : url;
    auto declared = ModBase::of(file);
    if (!declared) return std::unexpected(std::visit([](auto e) -> DecoderAdapterError { return e; }, declared.error()));
    base = std::move(*declared);
    auto tensors = readTensors(file);
    if (!tensors) return std::unexpected(tensors.error());
    auto sections = readSectionRows(*tensors, file, dtype);
    if (!sections) return std::unexpected(sections.error());
    rows = std::move(*sections);
    auto own = ownFactors(*tensors, file, layers, dtype);
    if (!own) return std::unexpected(own.error());
    factors = std::move(*own);
  }
  bool any = false;
  for (const LayerFactors& layer : factors) any = any || !layer.empty();
  if (!any) return refuse(url.string() + ": no factors");
  return std::make_shared<const DecoderAdapter>(std::move(name), std::move(factors), std::move(rows), std::move(base));
}

}  // namespace tamsel::engine
