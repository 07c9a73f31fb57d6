#include "app/settings/views/rows/mod_row.h"

#include <cmath>

#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/rows/mod_menu_items.h"
#include "app/settings/views/rows/mod_watch.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"
#include "engine/pack_format/mod_base.h"

namespace tamsel::app::settings_rows {

using engine::ModCatalog::Entry;
namespace fs = std::filesystem;

void ModRow::readRegistry(Services& services, engine::MLXPackStore::Network& network) {
  services.registryPacks = [&network]() -> platform::async::Async<std::vector<engine::MLXPackStore::Pack>> {
    auto packs = co_await engine::MLXPackStore::registryPacks(network);
    co_return packs ? std::move(*packs) : std::vector<engine::MLXPackStore::Pack>{};
  };
  services.weightsSHA256 = [&network](std::string id) -> platform::async::Async<std::optional<std::string>> {
    auto digest = co_await engine::MLXPackStore::weightsSHA256(network, std::move(id), engine::MLXPackStore::Platform::macos);
    co_return digest ? *digest : std::nullopt;
  };
}

std::map<std::string, std::string> ModRow::titles(const std::vector<Entry>& entries) {
  std::map<std::string, std::string> titles;
  for (const auto& entry : entries)
    if (const auto* registry = std::get_if<Entry::Registry>(&entry.place)) titles.emplace(registry->id, entry.title);
  return titles;
}

std::string ModRow::packTitle(const std::optional<engine::PackIdentity>& identity, const std::map<std::string, std::string>& titles,
                              const std::optional<std::string>& loadedPackName) {
  if (!identity) return "this pack";
  if (!identity->id) return loadedPackName.value_or("this pack folder");
  if (auto found = titles.find(*identity->id); found != titles.end()) return found->second;
  if (*identity->id == engine::ModBase::veskPack) return "Vesk";
  return *identity->id;
}

std::optional<std::string>& ModRow::previewPackID() {
  static std::optional<std::string> id;
  return id;
}

ModRow::ModRow(AppState& appState, Services services, QWidget* parent)
    : QWidget(parent), appState_(appState), services_(std::move(services)) {
  setObjectName("model.mods");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
  observer_ = appState_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::activePackID && reloading_) restartReload();
    if (field == AppStateField::packActivity) {
      chosen_ = services_.chosen();
      rebuild();
    }
  });
}

ModRow::~ModRow() {
  appState_.changes().remove(observer_);
  stop();
}

void ModRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (reloading_) return;
  restartReload();
  restartWatch();
}

void ModRow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  stop();
}

void ModRow::stop() {
  for (auto* task : {&reloading_, &watching_}) {
    if (*task) (*task)->cancel();
    task->reset();
  }
}

engine::ModCatalog::Listing ModRow::listing() const {
  if (!identity_) return {};
  return engine::ModCatalog::listing(local_, registry_, *identity_);
}

std::string ModRow::detail() const {
  if (download_) {
    // A fraction that is not finite shows as 0 rather than reaching an undefined conversion.
    const double fraction = std::isfinite(download_->fraction) ? std::clamp(download_->fraction, 0.0, 1.0) : 0.0;
    return "Downloading " + download_->title + " · " + std::to_string(static_cast<int>(fraction * 100)) + "%";
  }
  if (failure_) return *failure_;
  if (chosen_.empty()) return "None";
  for (const auto* list : {&local_, &registry_})
    for (const auto& entry : *list)
      if (entry.id == chosen_) return entry.title;
  std::string shown = chosen_;
  for (auto at = shown.find("older/"); at != std::string::npos; at = shown.find("older/")) shown.erase(at, 6);
  return shown;
}

void ModRow::reloadLocal() {
  local_ = engine::ModCatalog::local(services_.modsRoot, titles(registry_));
  std::error_code error;
  const bool hasOlder = fs::exists(fs::symlink_status(services_.modsRoot / "older", error));
  chosen_ = services_.chosen();
  rebuild();
  if (hasOlder != hasOlder_) {
    hasOlder_ = hasOlder;
    if (watching_) restartWatch();
  }
}

platform::async::Async<void> ModRow::reloadAll() {
  reloadLocal();
  auto packs = co_await services_.registryPacks();
  if (platform::async::isCancelled()) co_return;
  registry_ = engine::ModCatalog::registry(packs);
  packTitles_.clear();
  for (const auto& pack : packs) packTitles_.emplace(pack.id, pack.title());
  reloadLocal();
  if (const auto preview = previewPackID()) {
    // Without the digest the catalogue refuses every mod: they all count as for other packs.
    auto digest = co_await services_.weightsSHA256(*preview);
    if (platform::async::isCancelled()) co_return;
    identity_ = engine::PackIdentity::make(*preview, std::move(digest));
  } else {
    identity_ = services_.loadedIdentity();
  }
  rebuild();
}

void ModRow::restartReload() {
  if (reloading_) reloading_->cancel();
  // The task begins after the caller's work: a row destroyed before then has cancelled it.
  reloading_ = platform::async::spawn(services_.main, [this]() -> platform::async::Async<void> {
    if (platform::async::isCancelled()) co_return;
    co_await reloadAll();
  });
}

void ModRow::restartWatch() {
  if (watching_) watching_->cancel();
  auto folders = std::vector<fs::path>{services_.modsRoot, services_.modsRoot / "older"};
  watching_ = platform::async::spawn(services_.main, [this, folders]() -> platform::async::Async<void> {
    if (platform::async::isCancelled()) co_return;  // the row went before the task began
    auto changes = ModWatch::changes(folders, services_.main);
    while (co_await changes.next()) {
      if (platform::async::isCancelled()) co_return;
      reloadLocal();  // may restart this watch: the loop then ends at its next wait
    }
  });
}

void ModRow::pick(const std::optional<Entry>& entry) {
  failure_.reset();
  std::weak_ptr<int> alive = alive_;
  const auto* registry = entry ? std::get_if<Entry::Registry>(&entry->place) : nullptr;
  if (!registry) {
    rebuild();
    platform::async::spawn(services_.main, [this, alive, entry, choose = services_.choose,
                                            chosen = services_.chosen]() -> platform::async::Async<void> {
      // Without the row the mods service takes the loaded pack itself.
      const auto identity = alive.expired() ? std::nullopt : identity_;
      (void)co_await choose(entry, identity, [](double) {});  // a refusal keeps the previous choice
      if (alive.expired()) co_return;
      chosen_ = chosen();
      rebuild();
    });
    return;
  }
  const std::uint64_t generation = ++downloadGeneration_;
  download_ = Download{entry->title, 0};
  rebuild();
  auto main = services_.main;
  auto report = [this, alive, main, generation, title = entry->title](double fraction) {
    platform::async::spawn(main, [this, alive, generation, title, fraction]() -> platform::async::Async<void> {
      if (alive.expired() || !download_ || generation != downloadGeneration_) co_return;
      download_ = Download{title, fraction};
      rebuild();
      co_return;
    });
  };
  platform::async::spawn(services_.main, [this, alive, entry = *entry, id = registry->id, report, choose = services_.choose,
                                          log = services_.log]() -> platform::async::Async<void> {
    const auto identity = alive.expired() ? std::nullopt : identity_;
    auto done = co_await choose(entry, identity, report);
    if (!done) log("MODS: " + id + " not installed: " + done.error());
    if (alive.expired()) co_return;
    if (!done) failure_ = entry.title + " didn’t install: " + done.error();
    download_.reset();
    ++downloadGeneration_;
    reloadLocal();
  });
}

void ModRow::rebuild() {
  views::clearLayout(*layout());
  auto* accessory = new QWidget;
  auto* row = new QHBoxLayout(accessory);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  if (download_) {
    auto* bar = new QProgressBar;
    bar->setObjectName("modProgress");
    bar->setTextVisible(false);
    bar->setFixedWidth(60);
    bar->setMaximumHeight(8);
    bar->setRange(0, 1000);
    const double fraction = std::isfinite(download_->fraction) ? std::clamp(download_->fraction, 0.0, 1.0) : 0.0;
    bar->setValue(static_cast<int>(std::lround(fraction * 1000)));
    row->addWidget(bar, 0, Qt::AlignVCenter);
  }
  // A push button with its menu, as the kit draws every button: the menu's arrow has room of its own.
  auto* change = new QPushButton("Change");
  change->setObjectName("changeMod");
  change->setEnabled(!download_);
  auto* menu = new QMenu(change);
  menu->setObjectName("modMenu");
  ModMenuItems::fill(*menu, ModMenuItems::items(listing(), packTitle(identity_, packTitles_, services_.loadedPackName()), chosen_),
                     [this](const std::optional<Entry>& entry) { pick(entry); });
  change->setMenu(menu);
  row->addWidget(change, 0, Qt::AlignVCenter);
  accessory->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout()->addWidget(new views::SettingLine({.icon = "puzzlepiece.extension", .title = "Mods", .detail = detail()}, accessory));
}

}  // namespace tamsel::app::settings_rows
