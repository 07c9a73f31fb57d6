#include "app/app/first_run_download.h"

#include <utility>

namespace tamsel::app {

FirstRunDownload::FirstRunDownload(AppState& state, ModelDownloads& downloads, std::function<std::string()> chosenModel,
                                   std::function<void(std::string_view)> log)
    : state_(state), downloads_(downloads), chosenModel_(std::move(chosenModel)), log_(std::move(log)) {
  observer_ = state_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::modelStatus) check();
  });
  check();
}

FirstRunDownload::~FirstRunDownload() {
  state_.changes().remove(observer_);
  if (begun_) downloads_.changes().remove(downloadsObserver_);
}

void FirstRunDownload::watchEnd() {
  if (ended_) return;
  const auto now = downloads_.state(repo_);
  if (now.kind == ModelDownloads::State::Kind::failed) {
    ended_ = true;
    if (log_) log_("MODEL: first start's model " + repo_ + " is not ready: " + now.text);
  } else if (now.kind == ModelDownloads::State::Kind::notDownloaded && now.cancelled) {
    ended_ = true;
    if (log_) log_("MODEL: first start's download of " + repo_ + " cancelled by the user");
  }
}

void FirstRunDownload::check() {
  if (begun_ || state_.onboardingCompleted() || !state_.modelStatus().missing()) return;
  const std::string repo = chosenModel_();
  bool offered = false;
  for (const auto& offer : ModelDownloads::offers()) offered = offered || offer.repo == repo;
  // Only what the settings offer: another repository is the user's own choice, fetched by the command.
  if (!offered || downloads_.state(repo).kind != ModelDownloads::State::Kind::notDownloaded) return;
  begun_ = true;
  repo_ = repo;
  if (log_) log_("MODEL: first start without a model: downloading " + repo + " from the model hub");
  downloadsObserver_ = downloads_.changes().observe([this](ModelDownloads::Field) { watchEnd(); });
  downloads_.download(repo);
}

}  // namespace tamsel::app
