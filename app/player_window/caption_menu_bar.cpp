#include "app/player_window/caption_menu_bar.h"

#include "player/model/player_model.h"
#include "player/screen/caption_menu.h"

namespace tamsel::app::player_window {

namespace CaptionMenu = player::screen::CaptionMenu;

CaptionMenuBar::CaptionMenuBar(std::shared_ptr<player::MediaLibrary> library, bool developerItems, QWidget* parent)
    : QMenu(QString::fromUtf8(title), parent), library_(std::move(library)), developerItems_(developerItems) {
  setObjectName("captionMenu");
  menuAction()->setEnabled(library_->showsPlayer());
  observer_ = library_->changes().observe([this](player::MediaLibraryField field) {
    if (field == player::MediaLibraryField::showsPlayer) menuAction()->setEnabled(library_->showsPlayer());
  });
  connect(this, &QMenu::aboutToShow, this, &CaptionMenuBar::rebuild);
}

CaptionMenuBar::~CaptionMenuBar() { library_->changes().remove(observer_); }

void CaptionMenuBar::rebuild() {
  clear();
  const std::weak_ptr<player::PlayerModel> weak = library_->player();
  const auto model = weak.lock();
  if (!model) return;
  for (const auto& entry : CaptionMenu::entries(*model)) {
    if (!entry) {
      addSeparator();
      continue;
    }
    QAction* action = addAction(QString::fromStdString(entry->title()));
    action->setCheckable(true);
    action->setChecked(model->captions() == entry->choice);
    connect(action, &QAction::triggered, this, [weak, choice = entry->choice] {
      if (auto m = weak.lock()) m->chooseCaptions(choice);
    });
  }
  addSeparator();
  QAction* swap = addAction(QString::fromUtf8(CaptionMenu::swapTitle.data(), CaptionMenu::swapTitle.size()));
  swap->setEnabled(CaptionMenu::canSwap(*model));
  connect(swap, &QAction::triggered, this, [weak] {
    if (auto m = weak.lock()) CaptionMenu::swap(*m);
  });
  if (!developerItems_) return;
  QAction* streaming =
      addAction(QString::fromUtf8(CaptionMenu::streamingTitle.data(), CaptionMenu::streamingTitle.size()));
  streaming->setCheckable(true);
  streaming->setChecked(CaptionMenu::isStreaming(*model));
  connect(streaming, &QAction::triggered, this, [weak] {
    if (auto m = weak.lock()) CaptionMenu::toggleStreaming(*m);
  });
}

}  // namespace tamsel::app::player_window
