#pragma once
// SignInPage: the card in which the user adds a media server: a headline, the address field with
// its Connect button, a line for problems, then, once the address has been probed, the server's
// facts and the sign-in section (Quick Connect's code and the password form). The facts, the
// section and a new problem fade in and out over 0.2 s (ease-out) on the environment's animation
// clock; what goes keeps its look while it fades. It draws a
// SignInFlow (sign_in_flow.h), which holds the state and the flows; the page never navigates by
// itself: its one way out is `done` with the stored account.
//
// Without pasteboard and URL actions in the environment, the page uses the clipboard (CLIPBOARD)
// and the desktop's URL opener (xdg-open). Main thread.
#include <functional>
#include <memory>

#include <QScrollArea>
#include <QWidget>

#include "player/root/sign_in_flow.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tamsel::player::chrome {
class Fade;
}  // namespace tamsel::player::chrome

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
  void refreshProblem();
  void refreshFacts();

  platform::Clock& animationClock_;  // before flow_, which takes the environment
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
  QScrollArea* scroll_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* signIn_ = nullptr;
  std::unique_ptr<chrome::Fade> problemFade_, factsFade_, sectionFade_;
};

}  // namespace tamsel::player::root
