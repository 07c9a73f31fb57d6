// ForcedAligner: the aligner pack (one aligned safetensors file with "decoder.", "encoder." and "head."
// tensors and the pack metadata, plus the tokenizer files) and quantisation.
#include <algorithm>
#include <charconv>
#include <exception>
#include <system_error>

#include "engine/offline/aligner_parameters.h"
#include "engine/offline/forced_aligner.h"
#include "engine/pack_format/aligned_safetensors.h"
#include "engine/pack_format/chunked_pack.h"
#include "platform/base/check.h"
#include "platform/base/private_files.h"

namespace tamsel::engine {
namespace {

std::optional<int> decimal(const std::unordered_map<std::string, std::string>& metadata, const std::string& key) {
  const auto found = metadata.find(key);
  if (found == metadata.end()) return std::nullopt;
  int value = 0;
  const auto& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ForcedAlignerError packError(std::string message) {
  return ForcedAlignerError{ForcedAlignerError::Kind::pack, std::move(message)};
}

}  // namespace

void ForcedAligner::quantizeStructure(Qwen3Decoder& decoder, Qwen3AudioEncoder& encoder, int bits, int groupSize) {
  const mx::nn::QuantizationSpec spec{groupSize, bits, "affine"};
  mx::nn::quantize(decoder, spec);
  // The encoder's convolutions and norms stay in full precision; of its layers only the linear ones are
  // quantised (embedding layers it has none).
  mx::nn::quantize(encoder, [&](const std::string&, const mx::nn::Module& module) -> std::optional<mx::nn::QuantizationSpec> {
    if (dynamic_cast<const mx::nn::Linear*>(&module)) return spec;
    return std::nullopt;
  });
}

void ForcedAligner::quantize(int bits, int groupSize) {
  TAMSEL_CHECK(!bits_, "forced aligner: quantised only once");
  quantizeStructure(*decoder, *encoder, bits, groupSize);
  bits_ = bits;
  groupSize_ = groupSize;
  evaluateParameters({decoder.get(), encoder.get()});
  mx::clear_cache();
}

std::expected<std::shared_ptr<ForcedAligner>, AlignerLoadError> ForcedAligner::pack(const std::filesystem::path& directory) {
  auto contents = ChunkedPack::loadAligned(packWeights, directory);
  if (!contents) return std::unexpected(std::move(contents.error()));
  const auto& metadata = contents->metadata;
  const auto format = metadata.find("format");
  if (format == metadata.end() || format->second != packFormat)
    return std::unexpected(packError(directory.string() + ": format " + (format == metadata.end() ? "none" : format->second) +
                                     ", expected " + std::string(packFormat)));
  const std::optional<int> bits = decimal(metadata, "bits");
  const int groupSize = decimal(metadata, "group_size").value_or(64);

  std::unordered_map<std::string, mx::array> tables[3];
  constexpr std::string_view modules[3] = {"decoder", "encoder", "head"};
  for (auto& [name, value] : contents->arrays) {
    const auto dot = name.find('.');
    const auto module = dot == std::string::npos ? std::end(modules) : std::ranges::find(modules, name.substr(0, dot));
    if (module == std::end(modules))
      return std::unexpected(packError(directory.string() + ": tensor " + name + " outside decoder./encoder./head."));
    tables[module - std::begin(modules)].insert_or_assign(name.substr(dot + 1), value);
  }

  // Bits and group size come from the file: a pair the layers cannot be quantised with is the pack's
  // fault, reported as such rather than thrown out of the loader.
  AlignerTowers towers;
  try {
    towers = alignerTowers(alignerPresets(), bits ? std::optional(AlignerQuantization{*bits, groupSize}) : std::nullopt);
  } catch (const std::exception& error) {
    return std::unexpected(packError(directory.string() + ": bits " + std::to_string(*bits) + ", group size " +
                                     std::to_string(groupSize) + ": " + error.what()));
  }
  const mx::nn::Module* targets[3] = {towers.decoder.get(), towers.encoder.get(), towers.head.get()};
  for (int i = 0; i < 3; ++i)
    if (auto set = setAlignerParameters(const_cast<mx::nn::Module&>(*targets[i]), tables[i], std::nullopt, mx::nn::Verify::all); !set)
      return std::unexpected(set.error());

  auto tokenizer = ByteLevelBPE::load(directory);
  if (!tokenizer) return std::unexpected(std::move(tokenizer.error()));
  auto aligner = std::make_shared<ForcedAligner>(towers.decoder, towers.encoder, towers.head, std::move(*tokenizer), mx::bfloat16);
  aligner->bits_ = bits;
  aligner->groupSize_ = groupSize;
  aligner->mapped_ = true;
  return aligner;
}

std::expected<void, std::string> ForcedAligner::exportPack(const std::filesystem::path& destination,
                                                           const std::filesystem::path& tokenizerDirectory) const {
  if (auto made = platform::makePrivateFolder(destination, platform::ExistingFolder::keep); !made)
    return std::unexpected(made.error().description());
  std::error_code error;

  std::unordered_map<std::string, mx::array> tensors;
  const std::pair<std::string_view, const mx::nn::Module*> modules[] = {
      {"decoder.", decoder.get()}, {"encoder.", encoder.get()}, {"head.", head.get()}};
  for (const auto& [prefix, module] : modules)
    for (const auto& [name, value] : module->flattened_parameters()) tensors.insert_or_assign(std::string(prefix) + name, value);
  const std::unordered_map<std::string, std::string> metadata{
      {"format", std::string(packFormat)},
      {"model", std::string(modelID)},
      {"group_size", std::to_string(groupSize_)},
      {"bits", bits_ ? std::to_string(*bits_) : "none"}};
  if (auto written = AlignedSafetensors::write(tensors, metadata, destination / packWeights); !written)
    return std::unexpected(written.error().message);

  for (const char* name : {"vocab.json", "merges.txt"}) {
    std::filesystem::remove(destination / name, error);  // a failed removal shows in the copy
    const auto source = std::filesystem::canonical(tokenizerDirectory / name, error);
    if (error) return std::unexpected((tokenizerDirectory / name).string() + ": " + error.message());
    std::filesystem::copy_file(source, destination / name, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return std::unexpected((destination / name).string() + ": " + error.message());
  }
  return {};
}

}  // namespace tamsel::engine
