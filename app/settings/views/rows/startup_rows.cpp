#include "app/settings/views/rows/startup_rows.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "app/views/kit/setting_line.h"

namespace tamsel::app::settings_rows {
namespace {

using Async = platform::async::Async<void>;
using Status = platform::session::LoginItem::Status;

QCheckBox* switchControl(const char* name, const char* label) {
  auto* toggle = new QCheckBox;
  toggle->setObjectName(name);
  toggle->setAccessibleName(label);
  return toggle;
}

}  // namespace

LaunchAtLogin& LaunchAtLogin::shared(Services services) {
  static LaunchAtLogin launch(std::move(services));
  return launch;
}

LaunchAtLogin::LaunchAtLogin(Services services) : services_(std::move(services)) {}

// Runs `change` off the main thread, then reads the status there and shows it on the main thread.
void LaunchAtLogin::follow(std::function<void()> change) {
  (void)platform::async::spawn(services_.main, [change = std::move(change), &item = services_.item, held = held_]() -> Async {
    auto applied = platform::async::detached([change, &item]() -> platform::async::Async<bool> {
      if (change) change();
      co_return item.status() == Status::enabled;
    });
    held->assign(co_await applied.value());
  });
}

void LaunchAtLogin::set(bool on) {
  held_->assign(on);
  follow([on, &item = services_.item, log = services_.log] {
    const auto changed = on ? item.registerItem() : item.unregisterItem();
    if (!changed && log) log("SMAppService error: " + changed.error());
  });
}

void LaunchAtLogin::refresh() { follow({}); }

LaunchAtLoginRow::LaunchAtLoginRow(LaunchAtLogin& launch, QWidget* parent)
    : QWidget(parent), launch_(launch), toggle_(switchControl("launchAtLogin", "Launch Tamsel at login")) {
  setObjectName("startup.login");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new views::SettingLine({.icon = "power", .title = "Launch Tamsel at login"}, toggle_));
  toggle_->setChecked(launch_.enabled());
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { launch_.set(on); });
  observer_ = launch_.observe([this] {
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(launch_.enabled());
  });
}

LaunchAtLoginRow::~LaunchAtLoginRow() { launch_.removeObserver(observer_); }

AppearanceRow::AppearanceRow(Services services, QWidget* parent) : QWidget(parent), s_(std::move(services)) {
  setObjectName("startup.menubar");
  (new QVBoxLayout(this))->setContentsMargins(0, 0, 0, 0);
  menuBar_ = views::Appearance::showInMenuBar(s_.standard);
  reread();
  observer_ = s_.center.addObserver(std::string(views::Appearance::changedNotification), s_.onMain,
                                    [this](const platform::session::Notification&) {
                                      menuBar_ = views::Appearance::showInMenuBar(s_.standard);
                                      reread();
                                    });
}

AppearanceRow::~AppearanceRow() { s_.center.removeObserver(observer_); }

std::optional<std::string> AppearanceRow::detail() const {
  if (!menuBar_) return std::string(offDetail);
  return std::nullopt;
}

// The line drawn afresh from the mirror (its detail depends on it).
void AppearanceRow::reread() {
  delete line_;
  toggle_ = switchControl("showInMenuBar", "");
  toggle_->setChecked(menuBar_);
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { s_.appearance.setShowInMenuBar(on); });
  line_ = new views::SettingLine({.icon = "menubar.rectangle", .title = "Show Tamsel in the tray", .detail = detail()},
                                        toggle_);
  layout()->addWidget(line_);
}

AutoUpdateRow::AutoUpdateRow(platform::session::SoftwareUpdater& updater, QWidget* parent)
    : QWidget(parent), updater_(updater), toggle_(switchControl("automaticUpdates", "")) {
  setObjectName("updates.auto");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new views::SettingLine({.icon = "clock.arrow.circlepath", .title = "Check for updates automatically"}, toggle_));
  toggle_->setChecked(updater_.automaticallyChecksForUpdates());
  connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { updater_.setAutomaticallyChecksForUpdates(on); });
}

void AutoUpdateRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const QSignalBlocker quiet(toggle_);
  toggle_->setChecked(updater_.automaticallyChecksForUpdates());
}

}  // namespace tamsel::app::settings_rows
