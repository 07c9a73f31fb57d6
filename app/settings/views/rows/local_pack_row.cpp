#include "app/settings/views/rows/local_pack_row.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"

namespace tamsel::app::settings_rows {
namespace {

std::string withTilde(std::string path, const std::string& home) {
  if (home.empty()) return path;
  for (size_t at = path.find(home); at != std::string::npos; at = path.find(home, at + 1)) path.replace(at, home.size(), "~");
  return path;
}

}  // namespace

LocalPackRow::LocalPackRow(AppState& appState, PackChoice& choice, std::string home, QWidget* parent)
    : QWidget(parent), appState_(appState), choice_(choice), home_(std::move(home)) {
  setObjectName("developer.local-pack");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
  observer_ = choice_.changes().observe([this](PackChoice::Field) { rebuild(); });
}

LocalPackRow::~LocalPackRow() { choice_.changes().remove(observer_); }

void LocalPackRow::rebuild() {
  views::clearLayout(*layout());
  std::optional<std::string> detail = choice_.failure();
  if (!detail && choice_.localPack()) detail = withTilde(*choice_.localPack(), home_);

  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  if (const auto& folder = choice_.localPack(); folder && choice_.chosen() != "local:" + *folder) {
    auto* again = new QPushButton("Load again");
    again->setObjectName("loadAgain");
    QObject::connect(again, &QPushButton::clicked, this, [this, name = "local:" + *folder] { choice_.choose(name, appState_); });
    row->addWidget(again);
  }
  auto* chooseButton = new QPushButton("Choose…");
  chooseButton->setObjectName("chooseFolder");
  QObject::connect(chooseButton, &QPushButton::clicked, this, [this] { choice_.chooseFolder(appState_); });
  row->addWidget(chooseButton);
  layout()->addWidget(new views::SettingLine({.icon = "folder", .title = "Load a pack folder", .detail = detail}, buttons));
}

}  // namespace tamsel::app::settings_rows
