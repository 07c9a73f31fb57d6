#include "engine/packs/pack_identity.h"

#include <cctype>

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

}  // namespace tamsel::engine
