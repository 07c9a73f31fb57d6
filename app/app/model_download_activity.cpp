#include "app/app/model_download_activity.h"

#include <memory>

namespace tamsel::app {

std::optional<engine::adapter::PackActivity> modelDownloadActivity(const ModelDownloads& downloads) {
  using Kind = ModelDownloads::State::Kind;
  using engine::adapter::PackActivity;
  for (const auto& offer : ModelDownloads::offers()) {
    const auto state = downloads.state(offer.repo);
    if (state.kind == Kind::downloading) return PackActivity{offer.title, PackActivity::Downloading{state.fraction}};
    if (state.kind == Kind::waitingForNetwork)
      return PackActivity{offer.title, PackActivity::WaitingForNetwork{state.fraction}};
    if (state.kind == Kind::preparing) return PackActivity{offer.title, PackActivity::Notice{"Making a pack of " + offer.title + "…"}};
  }
  return std::nullopt;
}

void reportModelDownloadActivity(ModelDownloads& downloads,
                                 std::function<void(std::optional<engine::adapter::PackActivity>)> report) {
  auto reported = std::make_shared<std::optional<engine::adapter::PackActivity>>();
  downloads.changes().observe([&downloads, report = std::move(report), reported](ModelDownloads::Field field) {
    if (field != ModelDownloads::Field::offers) return;
    auto now = modelDownloadActivity(downloads);
    // Only what this bridge reported is cleared: an activity of the engine's own stays.
    if (now == *reported) return;
    *reported = now;
    report(std::move(now));
  });
}

}  // namespace tamsel::app
