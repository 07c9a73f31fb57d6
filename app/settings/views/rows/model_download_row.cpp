#include "app/settings/views/rows/model_download_row.h"

#include <QEvent>

#include <algorithm>
#include <cmath>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"
#include "platform/http/hub/hub_error.h"

namespace tamsel::app::settings_rows {
namespace {

using Kind = ModelDownloads::State::Kind;

std::string percent(double fraction) {
  if (!(fraction >= 0)) fraction = 1;  // not a number counts as done
  return std::to_string(static_cast<int>(std::floor(std::min(fraction, 1.0) * 100))) + "%";
}

QPushButton* button(const char* title, const std::string& name) {
  auto* made = new QPushButton(title);
  made->setObjectName(QString::fromStdString(name));
  return made;
}

}  // namespace

std::string ModelDownloadRow::detail(const ModelDownloads::Offer& offer, const ModelDownloads::State& state) {
  using platform::hub::byteCountText;
  switch (state.kind) {
    case Kind::notDownloaded: return offer.about;
    case Kind::downloading:
      return "Downloading " + offer.title + " · " + percent(state.fraction) +
             (state.bytes > 0 ? " (" + byteCountText(static_cast<std::uint64_t>(std::clamp(state.fraction, 0.0, 1.0) *
                                                                                static_cast<double>(state.bytes))) +
                                    " of " + byteCountText(state.bytes) + ")"
                              : "");
    case Kind::waitingForNetwork: return "Waiting for the network · " + percent(state.fraction);
    case Kind::preparing: return "Making a pack of " + offer.title + "…";
    case Kind::failed: return state.text;
    case Kind::downloaded: return byteCountText(state.bytes) + " on disk" + (state.text.empty() ? "" : ". " + state.text);
  }
  return {};
}

ModelDownloadRow::ModelDownloadRow(ModelDownloads& downloads, FolderChooser chooseFolder, QWidget* parent)
    : ModelDownloadRow(downloads, std::move(chooseFolder), Texts{}, parent) {}

ModelDownloadRow::ModelDownloadRow(ModelDownloads& downloads, FolderChooser chooseFolder, Texts texts, QWidget* parent)
    : QWidget(parent), downloads_(downloads), chooseFolder_(std::move(chooseFolder)), texts_(std::move(texts)) {
  setObjectName(QString::fromStdString(texts_.name));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  rebuild();
  observer_ = downloads_.changes().observe([this](ModelDownloads::Field) { rebuild(); });
}

ModelDownloadRow::~ModelDownloadRow() { downloads_.changes().remove(observer_); }

void ModelDownloadRow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) downloads_.recheck();
}

void ModelDownloadRow::rebuild() {
  views::clearLayout(*layout());
  for (const auto& offer : downloads_.choices()) {
    const auto state = downloads_.state(offer.repo);
    QPushButton* control = nullptr;
    switch (state.kind) {
      case Kind::notDownloaded:
        control = button("Download", "download:" + offer.title);
        QObject::connect(control, &QPushButton::clicked, this, [this, repo = offer.repo] { downloads_.download(repo); });
        break;
      case Kind::downloading:
      case Kind::waitingForNetwork:
        control = button("Cancel", "cancel:" + offer.title);
        QObject::connect(control, &QPushButton::clicked, this, [this] { downloads_.cancel(); });
        break;
      case Kind::preparing: break;  // the converter runs to its end: nothing to press
      case Kind::failed:
        control = button("Try again", "tryAgain:" + offer.title);
        QObject::connect(control, &QPushButton::clicked, this, [this, repo = offer.repo] { downloads_.download(repo); });
        break;
      case Kind::downloaded:
        control = button("Remove", "remove:" + offer.title);
        QObject::connect(control, &QPushButton::clicked, this, [this, repo = offer.repo] { downloads_.remove(repo); });
        break;
    }
    auto* line = new views::SettingLine({.icon = "arrow.down.circle", .title = offer.title, .detail = detail(offer, state)}, control);
    line->setObjectName(QString::fromStdString("offer:" + offer.title));
    layout()->addWidget(line);
  }
  auto* choose = button("Choose…", texts_.folderButton);
  QObject::connect(choose, &QPushButton::clicked, this, [this] {
    if (auto folder = chooseFolder_()) downloads_.useFolder(*folder);
  });
  auto* folder = new views::SettingLine({.icon = "folder", .title = texts_.folderTitle, .detail = downloads_.folderLine()}, choose);
  folder->setObjectName("modelFolder");
  layout()->addWidget(folder);
}

std::optional<std::filesystem::path> chooseModelFolder(const char* title) {
  const QString folder = QFileDialog::getExistingDirectory(nullptr, title, QString(), QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return std::nullopt;
  return std::filesystem::path(folder.toStdString());
}

}  // namespace tamsel::app::settings_rows
