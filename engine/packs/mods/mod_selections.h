#pragma once
// ModSelections: the mod and left-context choice of every speech pack, kept as one data value in the
// defaults suite the caller gives: the UTF-8 JSON of an object from selection key (the pack's id, else
// "weights:<digest>") to {"adapter": path (only when a mod is chosen), "leftContext": bool}. A value
// that is not data, or that does not decode whole, reads as no selections. The older settings (one
// adapter path, one left-context switch for all packs) are moved in once by migrate().
//
// No state and no lock: update() and migrate() read, change and write one value, so the caller runs
// the changes of one key one after another. An absent suite reads nothing and stores nothing.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/pack_format/mod_base.h"
#include "engine/pack_format/pack_identity.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/json.h"

namespace tamsel::engine {

struct ModSelection {
  std::optional<std::string> adapter;  // the chosen adapter file or mod folder; none: no mod
  bool leftContext = false;
  bool operator==(const ModSelection&) const = default;
};

namespace ModSelections {

using Selections = std::map<std::string, ModSelection, std::less<>>;

// update's failures: an identity that cannot take a selection (ModBaseError::refused), a path that
// JSON cannot carry, or the suite's refusal; nothing is stored after any of them.
using UpdateError = std::variant<ModBaseError, platform::JSONWriteError, platform::DefaultsError>;
std::string description(const UpdateError& error);

// The identity's id, else "weights:" and its digest, else none.
std::optional<std::string> key(const PackIdentity& identity);

// The stored map. Every selection object must hold "leftContext" as a bool and, when present,
// "adapter" as a string (or null); other keys are ignored. Anything else makes the whole value
// unreadable, and so an empty map.
Selections all(const platform::UserDefaults* defaults, std::string_view key);
std::optional<ModSelection> selection(const std::optional<PackIdentity>& identity, const platform::UserDefaults* defaults,
                                      std::string_view key);
// Applies `change` to the identity's selection (a new one when it has none) and stores the whole map
// again; selections of other packs are written back as read, and lost when the old value was unreadable.
std::expected<void, UpdateError> update(const PackIdentity& identity, platform::UserDefaults* defaults, std::string_view key,
                                        const std::function<void(ModSelection&)>& change);
// Applies `change` to every stored selection and stores the map again when one changed; true then.
// An absent or unreadable value is left as it is.
std::expected<bool, UpdateError> updateEach(platform::UserDefaults* defaults, std::string_view key,
                                            const std::function<void(ModSelection&)>& change);

// Runs once per suite: when nothing is stored under `key`, files the legacy adapter path under its
// base's pack and the legacy left context (a number that is true) under the Vesk pack, stores the map
// (even when empty) and removes the legacy keys, then the extra ones. Returns the lines to log, the
// adapter's before the left context's; an adapter whose base cannot be read is dropped with its line.
std::vector<std::string> migrate(platform::UserDefaults* defaults, std::string_view key, std::string_view legacyAdapterKey,
                                 std::optional<std::string_view> legacyLeftContextKey,
                                 const std::vector<std::string>& extraLegacyKeys);

}  // namespace ModSelections
}  // namespace tamsel::engine
