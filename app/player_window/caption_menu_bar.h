#pragma once
// The window's "Captions" menu in its menu bar: the playing title's caption names (the captions
// menu of the player model, the current one checked), "Swap Caption Lines" when two lines show,
// and, for developers (`developerItems`: canary builds), "Streaming Captions (Developer)" with its
// check mark. Made afresh each time it opens; the menu is enabled while the player is up. Main thread.
#include <memory>

#include <QMenu>

#include "player/library/media_library.h"

namespace tamsel::app::player_window {

class CaptionMenuBar final : public QMenu {
 public:
  static constexpr const char* title = "Captions";

  CaptionMenuBar(std::shared_ptr<player::MediaLibrary> library, bool developerItems, QWidget* parent);
  ~CaptionMenuBar() override;

 private:
  void rebuild();

  std::shared_ptr<player::MediaLibrary> library_;
  bool developerItems_;
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::app::player_window
