#include "app/settings/views/rows/pack_picker.h"

#include <filesystem>

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "app/views/kit/clear_layout.h"

namespace tamsel::app::settings_rows {

using engine::MLXPackStore::Pack;

std::vector<Pack> PackPicker::offered(std::vector<Pack> packs) {
  std::erase_if(packs, [](const Pack& pack) {
    return pack.id.find("captions") != std::string::npos || pack.id.find("aligner") != std::string::npos;
  });
  return packs;
}

std::vector<PackPicker::Entry> PackPicker::entries(const std::vector<Pack>& packs, const std::optional<std::string>& defaultID,
                                                   const std::optional<std::string>& localPack) {
  std::optional<std::string> defaultName;
  for (const auto& pack : packs)
    if (defaultID && pack.id == *defaultID) defaultName = pack.title();
  std::vector<Entry> entries{{"", defaultName.value_or("Default")}};
  for (const auto& pack : packs)
    if (!defaultID || pack.id != *defaultID) entries.push_back({pack.id, pack.title()});
  if (localPack)
    entries.push_back({"local:" + *localPack, "Folder: " + std::filesystem::path(*localPack).filename().string()});
  return entries;
}

PackPicker::PackPicker(AppState& appState, PackChoice& choice, platform::async::Executor main, Load load, QWidget* parent)
    : QWidget(parent), appState_(appState), choice_(choice) {
  setObjectName("packPicker");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
  // A choice made from the button's own menu arrives while that menu runs: the button and its menu are
  // made again once the menu has closed, from the outer event loop, never under it.
  observer_ = choice_.changes().observe([this](PackChoice::Field) { QTimer::singleShot(0, this, [this] { rebuild(); }); });
  auto body = [this, load = std::move(load)]() -> platform::async::Async<void> {
    auto available = co_await load();
    // The picker may have gone while the registry answered: its destructor cancelled this task.
    if (!available || platform::async::isCancelled()) co_return;
    packs_ = offered(std::move(available->packs));
    defaultID_ = available->defaultID;
    rebuild();
  };
  loading_ = platform::async::spawn(std::move(main), std::move(body));
}

PackPicker::~PackPicker() {
  choice_.changes().remove(observer_);
  if (loading_) loading_->cancel();
}

void PackPicker::rebuild() {
  views::clearLayout(*layout());
  button_ = nullptr;
  if (packs_.empty() && !choice_.localPack()) return;
  // A push button with its menu, as the kit draws every button: the menu's arrow has room of its own.
  button_ = new QPushButton("Change");
  button_->setObjectName("changePack");
  auto* menu = new QMenu(button_);
  menu->setObjectName("packMenu");
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  for (const auto& entry : entries(packs_, defaultID_, choice_.localPack())) {
    auto* action = menu->addAction(QString::fromStdString(entry.text));
    action->setCheckable(true);
    action->setChecked(entry.tag == choice_.chosen());
    action->setData(QString::fromStdString(entry.tag));
    group->addAction(action);
    QObject::connect(action, &QAction::triggered, this, [this, tag = entry.tag] { choice_.choose(tag, appState_); });
  }
  button_->setMenu(menu);
  layout()->addWidget(button_);
}

}  // namespace tamsel::app::settings_rows
