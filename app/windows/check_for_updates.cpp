#include "app/windows/check_for_updates.h"

#include <QAction>

namespace tamsel::app::windows {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(platform::session::SoftwareUpdater& updater) : updater_(updater) {
  token_ = updater_.observeCanCheckForUpdates([this](bool can) {
    canCheckForUpdates_ = can;
    if (changed) changed();
  });
}

CheckForUpdatesViewModel::~CheckForUpdatesViewModel() { updater_.removeCanCheckObserver(token_); }

CheckForUpdatesView::CheckForUpdatesView(platform::session::SoftwareUpdater& updater, QObject* parent)
    : action_(new QAction(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())), parent)),
      model_(std::make_unique<CheckForUpdatesViewModel>(updater)) {
  action_->setObjectName("checkForUpdates");
  auto follow = [this] { action_->setEnabled(model_->canCheckForUpdates()); };
  model_->changed = follow;
  follow();
  QObject::connect(action_, &QAction::triggered, action_, [&updater] { (void)updater.checkForUpdates(); });
}

}  // namespace tamsel::app::windows
