#pragma once
// SignInPage: the card in which the user adds a media server: a headline, the address field with
// its Connect button, a line for problems, then, once the address has been probed, the server's
// facts and the sign-in section (Quick Connect's code and the password form). It draws a
// SignInFlow (sign_in_flow.h), which holds the state and the flows; the page never navigates by
// itself: its one way out is `done` with the stored account.
//
// Without pasteboard and URL actions in the environment, the page uses the clipboard (CLIPBOARD)
// and the desktop's URL opener (xdg-open). Main thread.
#include <functional>
#include <memory>

#include <QWidget>

#include "player/root/sign_in_flow.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tamsel::player::brand {
class BrandMotionView;
class HoneyButton;
}  // namespace tamsel::player::brand

namespace tamsel::player::root {

class SignInPage : public QWidget {
 public:
  SignInPage(SignInEnvironment environment, std::function<void(const JellyfinAccount&)> done, QWidget* parent = nullptr);
  ~SignInPage() override;

  SignInFlow& flow() { return *flow_; }
  // The example host the address hint names.
  static constexpr const char* hintHost = "jellyfin.home.arpa:8096";

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* makeField(QWidget* card);
  QWidget* makeSignInSection(QWidget* card);
  void refresh();
  void refreshFacts();

  std::shared_ptr<SignInFlow> flow_;
  QLabel* symbol_ = nullptr;
  QLineEdit* address_ = nullptr;
  brand::HoneyButton* connect_ = nullptr;
  brand::BrandMotionView* busy_ = nullptr;
  QLabel* problem_ = nullptr;
  QWidget* facts_ = nullptr;
  QGridLayout* factRows_ = nullptr;
  std::optional<JellyfinProbe> shownFacts_;
  QWidget* section_ = nullptr;
  QWidget* quickConnect_ = nullptr;
  QWidget* requesting_ = nullptr;
  QWidget* codeBlock_ = nullptr;
  QLabel* code_ = nullptr;
  brand::HoneyButton* copy_ = nullptr;
  QToolButton* disclosure_ = nullptr;
  QWidget* passwordForm_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* signIn_ = nullptr;
};

}  // namespace tamsel::player::root
