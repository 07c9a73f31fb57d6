#pragma once
// IndicatorNotifier: the real `Notifier`. It turns three situations into a short notice in the
// dictation indicator's bubble, by the caret of the field the user types in (read for each notice),
// else beside the pill when it shows, else beside the pointer; never by a window of this program's
// own: a dictation refused before the model is ready (the text follows the model's status; a failed load offers
// "Try again"), an application that must be reactivated before it takes dictation, text that
// could not be typed and was kept in the Scratchpad ("Open Scratchpad" asks for the main window),
// and a dictation refused at the
// key's press because the focused field is a password field.
// Every notice is logged ("NOTICE: …"); without the application model it is only logged. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/indicator/indicator_controllers.h"
#include "app/state/notifier.h"
#include "platform/async/async.h"
#include "platform/async/executor.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::onboarding_views {

// The model-not-ready notice's text for a status and the pack's activity (the activity's title
// names the model, else "The model"), and whether it offers "Try again" or, without a model,
// "Download a model…" (Settings → Pack and mods).
struct ModelNotReadyText {
  std::string text;
  bool retry = false;
  bool download = false;
};
ModelNotReadyText modelNotReadyText(const ModelStatus& status, const std::optional<engine::adapter::PackActivity>& activity);

class IndicatorNotifier final : public Notifier {
 public:
  // Where the user types: the caret of the frontmost application's focused field (the carets'
  // space), none where none is known; read on `main`, where the notice then shows.
  struct Caret {
    std::function<platform::async::Async<std::optional<NoticeAnchor>>()> read;
    platform::async::Executor main;
  };

  IndicatorNotifier(platform::session::NotificationCenter& center, std::function<void(std::string_view)> textLog, Caret caret)
      : center_(center), textLog_(std::move(textLog)), caret_(std::move(caret)) {}

  void attach(std::weak_ptr<AppState> appState) override { appState_ = std::move(appState); }
  void modelNotReady(const ModelStatus& status, const std::optional<engine::adapter::PackActivity>& activity,
                     std::function<void()> retry) override;
  void reopenApp(const std::string& app) override;
  void undelivered(const std::string& app) override;
  void passwordFieldRefused(const std::string& app) override;

 private:
  void show(const std::string& text, std::optional<NoticeAction> action);
  platform::async::Async<void> showByCaret(std::weak_ptr<int> alive, std::string text, std::optional<NoticeAction> action);

  platform::session::NotificationCenter& center_;
  std::function<void(std::string_view)> textLog_;
  Caret caret_;
  std::weak_ptr<AppState> appState_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // the buttons' sign that the notifier lives
};

}  // namespace tamsel::app::onboarding_views
