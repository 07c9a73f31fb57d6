#include "engine/pack_format/pack_identity.h"

#include <cctype>
#include <string_view>
#include <vector>

#include "engine/pack_format/chunked_pack.h"
#include "platform/base/file.h"
#include "platform/os/crypto.h"

namespace tamsel::engine {
namespace {

std::string first12(const std::string& digest) { return digest.substr(0, 12); }

ModCompatibility::Verdict refused(std::string reason) { return ModCompatibility::Verdict{false, std::nullopt, std::move(reason)}; }

}  // namespace

PackIdentity PackIdentity::make(std::optional<std::string> id, std::optional<std::string> weightsSHA256) {
  if (weightsSHA256)
    for (char& c : *weightsSHA256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return PackIdentity{std::move(id), std::move(weightsSHA256)};
}

PackIdentity PackIdentity::read(const std::filesystem::path& dir, std::optional<std::string> id, bool hashIfUnrecorded) {
  auto digest = recordedWeightsSHA256(dir);
  if (!digest && hashIfUnrecorded) digest = hashedWeights(dir);
  return make(std::move(id), std::move(digest));
}

std::optional<std::string> PackIdentity::recordedWeightsSHA256(const std::filesystem::path& dir) {
  constexpr std::string_view weights = "model.safetensors";
  if (auto text = platform::readFileText(dir / ChunkedPack::verifiedMarker, platform::file_limits::small)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      const std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      std::vector<std::string_view> pieces;
      for (std::size_t at = 0; at < line.size();) {
        const auto space = std::min(line.find(' ', at), line.size());
        if (space > at) pieces.push_back(line.substr(at, space - at));
        at = space + 1;
      }
      if (pieces.size() == 2 && pieces[0] == weights) return std::string(pieces[1]);
    }
  }
  auto layout = ChunkedPack::layout(dir);
  if (layout && *layout)
    if (const auto* file = (*layout)->file(weights)) return file->sha256;
  return std::nullopt;
}

std::optional<std::string> PackIdentity::hashedWeights(const std::filesystem::path& dir) {
  const auto file = dir / "model.safetensors";
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(file, ignored)) return std::nullopt;  // a FIFO would block the read
  auto digest = platform::sha256OfFile(file);
  if (!digest) return std::nullopt;
  return platform::hexText(*digest);
}

std::string PackIdentity::description() const {
  return id.value_or("a pack folder") + (weightsSHA256 ? "@" + first12(*weightsSHA256) : "@unknown weights");
}

ModCompatibility::Verdict ModCompatibility::check(const ModBase& base, const PackIdentity& identity) {
  const std::string lead =
      "made for " + base.pack + (base.source == ModBase::Source::assumedVesk ? " (no declared base: Vesk)" : "");
  if (!identity.weightsSHA256) return refused(lead + "; the loaded pack's weights hash is unknown");
  const std::string& loaded = *identity.weightsSHA256;
  const auto differ = [&] {
    return refused(lead + " with weights " + first12(*base.weightsSHA256) + ", the loaded pack's are " + first12(loaded));
  };
  if (identity.id) {
    if (base.pack != *identity.id) return refused(lead + ", " + *identity.id + " is loaded");
    if (!base.weightsSHA256)
      return Verdict{true, "matched by pack id only (the registry entry declares no weights hash)", {}};
    return *base.weightsSHA256 == loaded ? Verdict{true, std::nullopt, {}} : differ();
  }
  if (!base.weightsSHA256)
    return refused(lead + ", declared without a weights hash; a pack folder can only match by hash");
  return *base.weightsSHA256 == loaded ? Verdict{true, "a pack folder matched by its weights hash", {}} : differ();
}

std::expected<ModCompatibility::Admitted, ModBaseReadError> ModCompatibility::admit(const std::filesystem::path& adapter,
                                                                                 const PackIdentity& identity) {
  auto base = ModBase::of(adapter);
  if (!base) return std::unexpected(std::move(base.error()));
  auto verdict = check(*base, identity);
  if (auto refused = refusal(name(adapter), verdict, identity)) return std::unexpected(std::move(*refused));
  return Admitted{std::move(*base), std::move(verdict.note)};
}

std::optional<ModBaseError> ModCompatibility::refusal(const std::string& modName, const Verdict& verdict,
                                                      const PackIdentity& identity) {
  if (verdict.fits) return std::nullopt;
  return ModBaseError::refused("mod " + modName + " refused on " + identity.description() + ": " + verdict.reason);
}

std::string ModCompatibility::name(const std::filesystem::path& adapter) {
  // A URL's last path component: a trailing separator names the same folder.
  const auto path = adapter.filename().empty() ? adapter.parent_path() : adapter;
  if (path.filename() == "adapter.safetensors") return path.parent_path().filename().string();
  return path.filename().string();
}

}  // namespace tamsel::engine
