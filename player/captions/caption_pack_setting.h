#pragma once
// CaptionPackSetting: the model pack the caption settings offer and store ("pack" in the standard
// defaults). The player library itself never reads it: a host that wants the chosen pack used passes
// a loadASR that loads it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/packs/registry/pack_registry.h"
#include "platform/async/async.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::player::CaptionPackSetting {

inline constexpr std::string_view key = "pack";

// The stored identifier; none when nothing (or no text) is stored.
std::optional<std::string> value(const platform::UserDefaults& defaults);
// Stores the identifier, or removes the key for none; then calls the change hook when one is set.
void setValue(platform::UserDefaults& defaults, std::optional<std::string> identifier);
// A process-wide hook called after every write; set before captions start.
void setOnChange(std::function<void()> onChange);

// The registry's speech packs (runtime "mlx"), in registry order; empty when the registry cannot be
// fetched or verified.
platform::async::Async<std::vector<engine::MLXPackStore::Pack>> choices(engine::MLXPackStore::Network& network);
// The same filter over a list already fetched.
std::vector<engine::MLXPackStore::Pack> speechPacks(std::vector<engine::MLXPackStore::Pack> packs);

}  // namespace tamsel::player::CaptionPackSetting
