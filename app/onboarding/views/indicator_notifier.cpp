#include "app/onboarding/views/indicator_notifier.h"

#include "app/state/app_state.h"
#include "platform/async/task.h"

namespace tamsel::app::onboarding_views {

ModelNotReadyText modelNotReadyText(const ModelStatus& status, const std::optional<engine::adapter::PackActivity>& activity) {
  const std::string name = activity ? activity->title : std::string("The model");
  switch (status.kind) {
    case ModelStatus::Kind::downloading:
    case ModelStatus::Kind::waitingForNetwork:
      if (activity) return {activity->line() + ". Dictation starts once it’s here."};
      return {name + " is still downloading. Dictation starts once it’s here."};
    case ModelStatus::Kind::error:
      if (status.missing() && activity) return {activity->line() + ". Dictation starts once it’s here."};
      if (status.missing()) return {std::string(RuntimeModelState::missingText) + ".", false, true};
      return {"The model didn’t load: " + status.message, true};
    case ModelStatus::Kind::notLoaded:
    case ModelStatus::Kind::loading:
    case ModelStatus::Kind::warmingUp:
    case ModelStatus::Kind::loaded: break;
  }
  return {name + " is still loading."};
}

void IndicatorNotifier::modelNotReady(const ModelStatus& status, const std::optional<engine::adapter::PackActivity>& activity,
                                      std::function<void()> retry) {
  auto notice = modelNotReadyText(status, activity);
  // While the setup is on screen its download line says this, with its buttons; a bubble beside the
  // try-it field would cover the step's title and buttons.
  if (auto state = appState_.lock(); state && state->setupRequest()) {
    if (textLog_) textLog_("NOTICE: " + notice.text + " (shown in the setup's download line)");
    return;
  }
  std::optional<NoticeAction> action;
  if (notice.retry) action = NoticeAction{"Try again", std::move(retry)};
  if (notice.download) {
    auto open = [alive = std::weak_ptr<int>(alive_), weak = appState_] {
      auto state = weak.lock();
      if (alive.lock() && state) state->openSetting(std::string(modelDownloadItem));
    };
    action = NoticeAction{"Download a model…", std::move(open)};
  }
  show(notice.text, std::move(action));
}

void IndicatorNotifier::reopenApp(const std::string& app) {
  show("Click another app, then back to " + app + ": it can't take dictation until then.", std::nullopt);
}

void IndicatorNotifier::undelivered(const std::string& app) {
  // The main window, where the Scratchpad is, opens on the request; not once the notifier or the
  // application model is gone.
  auto open = [alive = std::weak_ptr<int>(alive_), weak = appState_, center = &center_] {
    if (alive.lock() && weak.lock()) center->post(AppState::openMainWindowRequest);
  };
  show("Couldn't type into " + app + ". Your words are in the Scratchpad.", NoticeAction{"Open Scratchpad", std::move(open)});
}

void IndicatorNotifier::passwordFieldRefused(const std::string& app) {
  show("No dictation into password fields: the field in " + app + " is one.", std::nullopt);
}

void IndicatorNotifier::show(const std::string& text, std::optional<NoticeAction> action) {
  if (textLog_) textLog_("NOTICE: " + text);
  if (appState_.expired()) return;
  platform::async::spawn(caret_.main, showByCaret(alive_, text, std::move(action)));
}

platform::async::Async<void> IndicatorNotifier::showByCaret(std::weak_ptr<int> alive, std::string text,
                                                            std::optional<NoticeAction> action) {
  // The notifier may go before this runs, and during the read; the application model with it.
  if (!alive.lock()) co_return;
  auto read = caret_.read();
  const std::optional<NoticeAnchor> caret = co_await std::move(read);
  if (!alive.lock()) co_return;
  auto state = appState_.lock();
  if (!state) co_return;
  std::vector<NoticeAction> actions;
  if (action) actions.push_back(std::move(*action));
  state->dictationIndicator().showNotice(text, std::move(actions), caret);
}

}  // namespace tamsel::app::onboarding_views
