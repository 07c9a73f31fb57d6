#pragma once
// MediaWindow: the top-level window "Tamsel Player" that holds the media root screen. Its "Done"
// buttons, Ctrl+W and an Escape nothing inside takes close the window; Ctrl+K opens the search (the
// screen's search button names the key but binds none). Its menu bar holds the playing title's
// "Captions" menu, with the developer items where `developerItems` (canary builds, as the settings'
// Developer section). Main thread.
#include <functional>
#include <memory>

#include <QWidget>

#include "player/root/media_screen.h"

namespace tamsel::app::player_window {

class MediaWindow final : public QWidget {
 public:
  static constexpr const char* title = "Tamsel Player";

  MediaWindow(std::shared_ptr<player::MediaLibrary> library, player::root::MediaScreenEnvironment environment,
              bool developerItems);
  player::root::MediaScreen& screen() const { return *screen_; }
  // Called once the window has closed.
  void onClosed(std::function<void()> closed) { closed_ = std::move(closed); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  player::root::MediaScreen* screen_ = nullptr;
  std::function<void()> closed_;
};

}  // namespace tamsel::app::player_window
