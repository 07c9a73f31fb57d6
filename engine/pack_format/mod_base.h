#pragma once
// ModBase: which model pack a decoder adapter (mod) was made for, as its safetensors metadata declares
// it, or the Vesk pack when it declares nothing. Reads only the adapter's header, never its tensors, and
// uses nothing of the engine's model areas, so the decoder's adapter loader can hold one.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/file.h"
#include "platform/os/json.h"

namespace tamsel::engine {

// The error of mods: `malformed`, an adapter whose header or base metadata cannot be used; `refused`, an
// adapter or a choice that does not fit the loaded pack. The text is the description.
struct ModBaseError {
  enum class Kind { malformed, refused };
  Kind kind;
  std::string text;

  static ModBaseError malformed(std::string text) { return {Kind::malformed, std::move(text)}; }
  static ModBaseError refused(std::string text) { return {Kind::refused, std::move(text)}; }
  const std::string& description() const { return text; }
  bool operator==(const ModBaseError&) const = default;
};

// Reading an adapter's base: the file's own read error and the JSON parser's syntax error reach the
// caller unchanged beside the mods' own refusals.
using ModBaseReadError = std::variant<platform::FileError, platform::JSONReadError, ModBaseError>;
std::string description(const ModBaseReadError& error);

struct ModBase {
  enum class Source { declared, registry, assumedVesk };

  std::string pack;                            // id of the pack the adapter was made for
  std::optional<std::string> weightsSHA256;    // that pack's "model.safetensors" digest, lower-case hex
  Source source = Source::assumedVesk;

  // Metadata keys of an adapter file.
  static constexpr std::string_view packKey = "tamsel_base_pack";
  static constexpr std::string_view weightsKey = "tamsel_base_weights_sha256";
  // The pack assumed for adapters that declare none, and its weights digest: the build setting
  // TAMSEL_VESK_WEIGHTS_SHA256 (engine/packs/README.md gives its default).
  static constexpr std::string_view veskPack = "mlx-q8-enc8";
  static const std::string_view veskWeightsSHA256;
  // Header lengths from here on are refused before anything is read (100 MiB).
  static constexpr unsigned long long headerLengthLimit = 104'857'600;

  // The digest is stored in lower case.
  static ModBase make(std::string pack, std::optional<std::string> weightsSHA256, Source source);
  // veskPack with veskWeightsSHA256, source assumedVesk.
  static ModBase vesk();

  // The base an adapter file declares in its metadata, or vesk() when it declares neither key. A folder
  // stands for its "adapter.safetensors"; a folder without one is vesk(). One key without the other, or a
  // digest that is not 64 hex digits, is `malformed` with a text that begins with the file's path.
  static std::expected<ModBase, ModBaseReadError> of(const std::filesystem::path& adapter);

  // The base of a registry mod from its entry's "base" and "baseWeightsSHA256", given the ids of the
  // registry's speech packs: no base is vesk(); a base without digest is kept (no digest) only when it
  // is one of packIDs, else vesk(); a base with a digest is kept whatever packIDs hold, with the digest
  // (lower case) only when it is a SHA-256. Source registry.
  static ModBase of(const std::optional<std::string>& registryBase, const std::optional<std::string>& weightsSHA256,
                    const std::set<std::string, std::less<>>& packIDs);

  // The "__metadata__" strings of a safetensors file's header (empty when it is missing or holds a value
  // that is not a string). Fewer than 8 bytes: malformed "<path>: shorter than a safetensors header"; a
  // length of 0 or from headerLengthLimit on, a short read or a header that is not a JSON object:
  // malformed "<path>: not a safetensors header". Reads only the header.
  static std::expected<std::map<std::string, std::string>, ModBaseReadError> safetensorsMetadata(
      const std::filesystem::path& file);

  // Exactly 64 characters, each a hexadecimal digit in either case.
  static bool isSHA256(std::string_view text);

  // "<pack>[@<first 12 of the digest>] (<source>)".
  std::string description() const;
  bool operator==(const ModBase&) const = default;
};

std::string_view name(ModBase::Source source);

}  // namespace tamsel::engine
