#pragma once
// The captions notice's way to a model: "Download a model…" opens Settings → Model at "Download a
// model" in the resident Tamsel, by `PROGRAM open org.tamsel://settings/model.download` (which hands
// the link to the running program over the session bus, or starts it with the link when none runs).
// PROGRAM is this program's own file, resolved here; no shell stands between.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "player/captions/caption_router.h"

namespace tamsel::app::player_window {

// The offer; its action starts `program` beside this process and tells `log` why when it cannot
// (no program path, or the start failed).
player::CaptionOffer modelSettingsOffer(std::optional<std::filesystem::path> program, std::function<void(const std::string&)> log);

}  // namespace tamsel::app::player_window
