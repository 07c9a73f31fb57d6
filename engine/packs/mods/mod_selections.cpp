#include "engine/packs/mods/mod_selections.h"

#include <nlohmann/json.hpp>

#include "platform/base/check.h"

namespace tamsel::engine::ModSelections {
namespace {

std::expected<platform::DefaultsData, platform::JSONWriteError> encoded(const Selections& selections) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, selection] : selections) {
    nlohmann::json entry{{"leftContext", selection.leftContext}};
    if (selection.adapter) entry["adapter"] = *selection.adapter;
    object[name] = std::move(entry);
  }
  auto text = platform::plainJSON(object);
  if (!text) return std::unexpected(std::move(text.error()));
  return platform::DefaultsData(text->begin(), text->end());
}

std::expected<void, UpdateError> store(const Selections& selections, platform::UserDefaults& defaults, std::string_view key) {
  auto bytes = encoded(selections);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto stored = defaults.set(std::move(*bytes), key); !stored) return std::unexpected(std::move(stored.error()));
  return {};
}

// A legacy switch stored as a number (a boolean counts as one) whose truth value is true.
bool isTrueNumber(const std::optional<platform::DefaultsValue>& value) {
  if (!value) return false;
  if (const auto* flag = value->get<bool>()) return *flag;
  if (const auto* integer = value->get<std::int64_t>()) return *integer != 0;
  if (const auto* real = value->get<double>()) return *real != 0.0;
  return false;
}

std::optional<Selections> decoded(const platform::DefaultsData& bytes) {
  auto json = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!json || !json->is_object()) return std::nullopt;
  Selections selections;
  for (const auto& [name, entry] : json->items()) {
    if (!entry.is_object()) return std::nullopt;
    const auto leftContext = entry.find("leftContext");
    if (leftContext == entry.end() || !leftContext->is_boolean()) return std::nullopt;
    ModSelection selection{std::nullopt, leftContext->get<bool>()};
    if (const auto adapter = entry.find("adapter"); adapter != entry.end() && !adapter->is_null()) {
      if (!adapter->is_string()) return std::nullopt;
      selection.adapter = adapter->get<std::string>();
    }
    selections.emplace(name, std::move(selection));
  }
  return selections;
}

}  // namespace

std::string description(const UpdateError& error) {
  return std::visit([](const auto& e) { return std::string(e.description()); }, error);
}

std::optional<std::string> key(const PackIdentity& identity) {
  if (identity.id) return identity.id;
  if (identity.weightsSHA256) return "weights:" + *identity.weightsSHA256;
  return std::nullopt;
}

Selections all(const platform::UserDefaults* defaults, std::string_view key) {
  if (defaults == nullptr) return {};
  const auto bytes = defaults->dataForKey(key);
  if (!bytes) return {};
  return decoded(*bytes).value_or(Selections{});
}

std::optional<ModSelection> selection(const std::optional<PackIdentity>& identity, const platform::UserDefaults* defaults,
                                      std::string_view key) {
  if (!identity) return std::nullopt;
  const auto name = ModSelections::key(*identity);
  if (!name) return std::nullopt;
  auto selections = all(defaults, key);
  const auto found = selections.find(*name);
  if (found == selections.end()) return std::nullopt;
  return found->second;
}

std::expected<void, UpdateError> update(const PackIdentity& identity, platform::UserDefaults* defaults, std::string_view key,
                                        const std::function<void(ModSelection&)>& change) {
  const auto name = ModSelections::key(identity);
  if (!name)
    return std::unexpected(ModBaseError::refused(identity.description() + " takes no mod: no pack id and no weights hash"));
  auto selections = all(defaults, key);
  change(selections[*name]);
  if (defaults == nullptr) return {};
  return store(selections, *defaults, key);
}

std::expected<bool, UpdateError> updateEach(platform::UserDefaults* defaults, std::string_view key,
                                            const std::function<void(ModSelection&)>& change) {
  const auto bytes = defaults ? defaults->dataForKey(key) : std::nullopt;
  auto selections = bytes ? decoded(*bytes) : std::nullopt;
  if (!selections) return false;
  const Selections before = *selections;
  for (auto& [name, selection] : *selections) change(selection);
  if (*selections == before) return false;
  if (auto stored = store(*selections, *defaults, key); !stored) return std::unexpected(std::move(stored.error()));
  return true;
}

std::vector<std::string> migrate(platform::UserDefaults* defaults, std::string_view key, std::string_view legacyAdapterKey,
                                 std::optional<std::string_view> legacyLeftContextKey,
                                 const std::vector<std::string>& extraLegacyKeys) {
  if (defaults == nullptr || defaults->objectForKey(key)) return {};
  Selections selections;
  std::vector<std::string> lines;
  if (const auto path = defaults->stringForKey(legacyAdapterKey); path && !path->empty() && *path != "none") {
    if (auto base = ModBase::of(*path)) {
      selections[base->pack].adapter = *path;
      lines.push_back(*path + " \u2192 " + base->pack);
    } else {
      lines.push_back(*path + ": no readable base, not kept");
    }
  }
  if (legacyLeftContextKey && isTrueNumber(defaults->objectForKey(*legacyLeftContextKey))) {
    selections[std::string(ModBase::veskPack)].leftContext = true;
    lines.push_back("Left context \u2192 " + std::string(ModBase::veskPack));
  }
  // The suite holds only UTF-8 strings, so the legacy path always encodes.
  const auto stored = store(selections, *defaults, key);
  TAMSEL_CHECK(stored.has_value(), "mod selections: the migrated map could not be stored");
  defaults->removeObject(legacyAdapterKey);
  if (legacyLeftContextKey) defaults->removeObject(*legacyLeftContextKey);
  for (const auto& extra : extraLegacyKeys) defaults->removeObject(extra);
  return lines;
}

}  // namespace tamsel::engine::ModSelections
