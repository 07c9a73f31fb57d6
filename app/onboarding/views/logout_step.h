#pragma once
// LogoutStep: the last step's body under its header, in one of two faces. While a log-out is still
// needed: a card asking to log out and back in (the primary button asks the session manager), with
// the refusal line while the last request was refused. Otherwise: the try-it field, a plain field of
// this window that dictation reaches through the input method like any other, with "That went
// through the input method." once it holds text. Both end with the tray note, beside the tray's own
// mark. Main thread.
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::onboarding_views {

class LogoutStep : public QWidget {
 public:
  static constexpr const char* howText = "Click <b>Log Out…</b> below, or log out from your desktop's session menu.";
  static constexpr const char* refusedText = "Your desktop didn't let Tamsel log you out. Use its session menu › Log Out.";
  LogoutStep(AppState& state, bool needsLogout, bool logOutFailed, QWidget* parent = nullptr);
  void setLogOutFailed(bool failed);
  // The log-out card, whose foot says a refusal (null on the final face).
  QWidget* logOutCardWidget() const { return card_; }
  // The try-it field (null on the log-out face).
  QPlainTextEdit* tryField() const { return tryField_; }
  void focusTryField();

 private:
  QWidget* logOutCard();
  QWidget* tryBlock(AppState& state);
  QWidget* trayNote();
  void tryTextChanged();

  QWidget* card_ = nullptr;
  QLabel* refused_ = nullptr;
  QPlainTextEdit* tryField_ = nullptr;
  QLabel* tryConfirmation_ = nullptr;
};

}  // namespace tamsel::app::onboarding_views
