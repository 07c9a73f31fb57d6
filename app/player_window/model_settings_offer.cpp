#include "app/player_window/model_settings_offer.h"

#include "app/state/model_status.h"
#include "common/tamsel_identity.h"
#include "platform/os/detached_start.h"

namespace tamsel::app::player_window {

player::CaptionOffer modelSettingsOffer(std::optional<std::filesystem::path> program, std::function<void(const std::string&)> log) {
  return {"Download a model…", [program = std::move(program), log = std::move(log)] {
            if (!program) return log("CAPTIONS could not open Settings → Model: this program's path cannot be read");
            const std::string url = common::TamselIdentity::idPrefix() + "://settings/" + std::string(modelDownloadItem);
            const std::string arguments[] = {"open", url};
            if (auto started = platform::startDetached(*program, arguments); !started)
              log("CAPTIONS could not open Settings → Model: " + started.error());
          }};
}

}  // namespace tamsel::app::player_window
