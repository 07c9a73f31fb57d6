#pragma once
// The settings' model downloads shown where the pack activity shows (the tray panel's model row, the
// settings' pack row): while one of ModelDownloads' offers downloads, "Downloading <title> · 40%" or
// "Waiting for the network · 40%", then "Making a pack of <title>…" while its pack is made; once it
// ends, nothing (its failure's words stay in the settings'
// download row, whose "Try again" fetches again: the pack row's would switch packs).
#include <functional>
#include <optional>

#include "app/settings/model_downloads.h"
#include "engine/adapter/pack_activity.h"

namespace tamsel::app {

// The activity the downloads' states make, or none when none runs.
std::optional<engine::adapter::PackActivity> modelDownloadActivity(const ModelDownloads& downloads);

// Reports modelDownloadActivity to `report` at every change of the offers from now on, and none once the
// one reported has ended. Main thread; `downloads` outlives the observer (the process's own).
void reportModelDownloadActivity(ModelDownloads& downloads,
                                 std::function<void(std::optional<engine::adapter::PackActivity>)> report);

}  // namespace tamsel::app
