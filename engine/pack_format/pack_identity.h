#pragma once
// PackIdentity: which speech-model pack is loaded, by its registry id and the SHA-256 of its weights
// file; ModCompatibility: whether a mod's base (ModBase) fits that identity, with the texts the user is
// shown, and the admission of an adapter file. Pure functions of their arguments and of what they read.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/pack_format/mod_base.h"

namespace tamsel::engine {

struct PackIdentity {
  std::optional<std::string> id;             // absent: a pack folder not from the registry
  std::optional<std::string> weightsSHA256;  // lower-case hex

  // The digest is stored in lower case.
  static PackIdentity make(std::optional<std::string> id, std::optional<std::string> weightsSHA256);
  // The identity of an install folder: the recorded digest, else (when allowed; it hashes gigabytes)
  // the hashed one, else none. Never fails: an unreadable folder has no digest.
  static PackIdentity read(const std::filesystem::path& dir, std::optional<std::string> id, bool hashIfUnrecorded);
  // The digest of "model.safetensors" as installation recorded it: its line in ".verified" (exactly two
  // pieces), else the file's entry in "layout.json". Touches neither the weights nor any error.
  static std::optional<std::string> recordedWeightsSHA256(const std::filesystem::path& dir);
  // SHA-256 of dir/"model.safetensors"; none when it is missing or cannot be read.
  static std::optional<std::string> hashedWeights(const std::filesystem::path& dir);

  // The id (or "a pack folder"), then "@" and the digest's first 12 characters, or "@unknown weights".
  std::string description() const;
  bool operator==(const PackIdentity&) const = default;
};

namespace ModCompatibility {

struct Verdict {
  bool fits = false;
  std::optional<std::string> note;  // fits: an optional note
  std::string reason;               // refused: the reason text
  bool operator==(const Verdict&) const = default;
};

// The verdict table of the mods: a digestless identity refuses; a registry pack matches by id (and
// digest when the base declares one); a pack folder only by digest.
Verdict check(const ModBase& base, const PackIdentity& identity);

// Mod `modName`'s refusal, ModBaseError::refused "mod <name> refused on <identity>: <reason>", or none
// when the verdict fits.
std::optional<ModBaseError> refusal(const std::string& modName, const Verdict& verdict, const PackIdentity& identity);

struct Admitted {
  ModBase base;
  std::optional<std::string> note;
};
// The adapter's base when it fits the identity. ModBase::of's errors pass unchanged; a refusal is
// refusal()'s.
std::expected<Admitted, ModBaseReadError> admit(const std::filesystem::path& adapter, const PackIdentity& identity);

// The mod's name: the folder holding an "adapter.safetensors", else the file or folder's own name.
std::string name(const std::filesystem::path& adapter);

}  // namespace ModCompatibility

}  // namespace tamsel::engine
