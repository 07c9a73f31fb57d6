#pragma once
// PackIdentity: which speech-model pack is loaded, by its registry id and the SHA-256 of its weights
// file; ModCompatibility::check: whether a mod's base (ModBase) fits that identity, with the texts the
// user is shown.
#include <optional>
#include <string>

#include "engine/packs/mod_base.h"

namespace tamsel::engine {

struct PackIdentity {
  std::optional<std::string> id;             // absent: a pack folder not from the registry
  std::optional<std::string> weightsSHA256;  // lower-case hex

  // The digest is stored in lower case.
  static PackIdentity make(std::optional<std::string> id, std::optional<std::string> weightsSHA256);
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

}  // namespace ModCompatibility

}  // namespace tamsel::engine
