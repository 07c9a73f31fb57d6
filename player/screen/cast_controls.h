#pragma once
// CastControls: the screen's side of the video AirPlay hand-off. The AirPlay button (the
// transport bar asks makeButton() for it) and the menu entries ask for consent first; a consent
// that was given starts the hand-off only once its sheet has gone, and only while the model still
// plays the same engine with a mode that fits the title. While the model has a session the AirPlay
// sheet follows it, and closing that sheet (its button, Escape, or the session ending) resumes
// local playback at the receiver's position. A failed hand-off shows its "Cast" alert.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>

#include "player/chrome/cast_consent_view.h"
#include "player/chrome/video_cast_view.h"
#include "player/model/player_model.h"

class QToolButton;
class QWidget;

namespace tamsel::player::screen {

class ScreenSheet;

class CastControls {
 public:
  struct Pending {
    chrome::AirPlayConsentMode mode;
    std::shared_ptr<PlayerEngine> engine;  // held only until the consent sheet has closed
  };
  static constexpr const char* noFailureText = "Native video playback could not start.";
  // Under the failure: what happened to the title and what to try (a server title has the menu's
  // compatibility entry besides).
  static constexpr const char* adviceText =
      "The title goes on playing here, where it was. Try Cast again; if it fails again, choose another "
      "receiver, or check that the receiver is on and on the same network.";
  static constexpr const char* serverAdviceText =
      "The title goes on playing here, where it was. Try Cast again, or Cast \u2014 Compatibility\u2026 in the "
      "playback menu, which has the server convert the video; or check that the receiver is on and on the same "
      "network.";

  // `compact` answers the screen's compact rule; `changed` runs when a consent flag moves (the
  // transport stays up while a consent sheet is).
  CastControls(QWidget& screen, std::shared_ptr<PlayerModel> model, chrome::VideoAirPlayView::After after,
                  std::function<bool()> compact, std::function<void()> changed);
  ~CastControls();

  // The transport bar's AirPlay button; the controls keep it in step with the model.
  QToolButton* makeButton(QWidget* parent);
  // The button and the "Cast…" entry; the "Cast — Compatibility…" entry (server titles).
  void askVideoAirPlay();
  void askCompatibilityVideoAirPlay();
  void startConfirmedAirPlay();
  void modelChanged(PlayerModelField field);
  // The receivers the AirPlay sheet's picker offers (none: the picker says so).
  void setReceivers(platform::cast::CastReceivers* receivers) { receivers_ = receivers; }
  // The screen's size or compactness changed.
  void relayout();

  bool confirmVideoAirPlay() const { return confirm_; }
  bool confirmCompatibilityVideoAirPlay() const { return confirmCompatibility_; }
  const std::optional<Pending>& pendingAirPlayStart() const { return pending_; }
  bool videoAirPlayPresented() const { return presented_; }
  const std::optional<std::string>& videoAirPlayFailure() const { return failure_; }
  // The sheet on screen (consent, AirPlay or the alert), or null.
  QWidget* consentSheet() const;
  QWidget* airPlaySheet() const;
  QWidget* alert() const;

 private:
  void setConfirm(bool compatibility, bool value);
  void setPresented(bool presented);
  void setFailure(std::optional<std::string> failure);
  void updateButtons();
  bool serverTitle() const { return static_cast<bool>(model_->prepareCompatibilityVideoAirPlaySource()); }

  QWidget& screen_;
  std::shared_ptr<PlayerModel> model_;
  chrome::VideoAirPlayView::After after_;
  std::function<bool()> compact_;
  std::function<void()> changed_;
  platform::cast::CastReceivers* receivers_ = nullptr;

  bool confirm_ = false;
  bool confirmCompatibility_ = false;
  std::optional<Pending> pending_;
  bool presented_ = false;
  std::optional<std::string> failure_;

  QPointer<ScreenSheet> consentSheet_, airPlaySheet_, alert_;
  std::vector<QPointer<QToolButton>> buttons_;
};

}  // namespace tamsel::player::screen
