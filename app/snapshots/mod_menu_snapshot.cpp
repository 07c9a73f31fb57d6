#include "app/snapshots/mod_menu_snapshot.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"

namespace tamsel::app::snapshots {

using Line = ModMenuSnapshot::Line;
using views::Ov;

std::string modPackTitle(const std::vector<engine::MLXPackStore::Pack>& packs, const std::string& id) {
  for (const auto& pack : packs) {
    if (pack.id == id) return pack.displayName.value_or(pack.name);
  }
  return id;
}

platform::async::Async<ModMenuContent> loadModMenu(const settings_rows::ModRow::Services& services,
                                                   std::optional<std::string> previewPackID) {
  std::vector<engine::MLXPackStore::Pack> packs;
  if (services.registryPacks) packs = co_await services.registryPacks();
  const auto registry = engine::ModCatalog::registry(packs);
  const auto local = engine::ModCatalog::local(services.modsRoot, settings_rows::ModRow::titles(registry));

  ModMenuContent content;
  std::optional<engine::PackIdentity> identity;
  if (previewPackID) {
    std::optional<std::string> digest;
    if (services.weightsSHA256) digest = co_await services.weightsSHA256(*previewPackID);
    identity = engine::PackIdentity::make(*previewPackID, digest);
    content.title = modPackTitle(packs, *previewPackID);
  } else {
    if (services.loadedIdentity) identity = services.loadedIdentity();
    if (identity && identity->id) content.title = modPackTitle(packs, *identity->id);
    else content.title = (services.loadedPackName ? services.loadedPackName() : std::nullopt).value_or("this pack");
  }
  content.chosen = services.chosen ? services.chosen() : "";
  if (identity) content.listing = engine::ModCatalog::listing(local, registry, *identity);
  co_return content;
}

std::vector<Line> ModMenuSnapshot::linesFor(const ModMenuContent& content) {
  const auto& listing = content.listing;
  std::vector<Line> lines{{Line::Kind::title, "Mods on " + content.title}, {Line::Kind::row, "None", content.chosen.empty()}};
  if (listing.mods.empty() && listing.downloads.empty() && listing.older.empty()) {
    lines.push_back({Line::Kind::row, "No mods for " + content.title + " yet", false, true});
  }
  for (const auto& entry : listing.mods) lines.push_back({Line::Kind::row, entry.title, entry.id == content.chosen});
  if (!listing.downloads.empty()) {
    lines.push_back({Line::Kind::header, "Download"});
    for (const auto& entry : listing.downloads) {
      lines.push_back({Line::Kind::row, entry.title + (entry.sizeMB ? " · " + std::to_string(*entry.sizeMB) + " MB" : "")});
    }
  }
  if (!listing.older.empty()) {
    lines.push_back({Line::Kind::header, "Older"});
    for (const auto& entry : listing.older) lines.push_back({Line::Kind::row, entry.title, entry.id == content.chosen});
  }
  if (!listing.otherPacks.empty()) {
    lines.push_back({Line::Kind::divider});
    lines.push_back({Line::Kind::row, std::to_string(listing.otherPacks.size()) + " mods are for other packs", false, true});
  }
  return lines;
}

namespace {

QLabel* text(const std::string& value, int points, QFont::Weight weight, const Ov::Colour& colour, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(value), parent);
  QFont font = label->font();
  font.setPixelSize(points);
  font.setWeight(weight);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour.resolve(*parent));
  label->setPalette(palette);
  return label;
}

QWidget* padded(QWidget* content, int horizontal, int top, int bottom, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(horizontal, top, horizontal, bottom);
  content->setParent(box);
  layout->addWidget(content);
  return box;
}

QWidget* row(const Line& line, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("modMenuRow");
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(8, 3, 8, 3);
  layout->setSpacing(6);
  // The mark keeps its place when off, hidden rather than drawn in the background's colour.
  auto* mark = text("✓", 11, QFont::DemiBold, Ov::ink(0.9), box);
  mark->setObjectName("check");
  QSizePolicy keepsPlace = mark->sizePolicy();
  keepsPlace.setRetainSizeWhenHidden(true);
  mark->setSizePolicy(keepsPlace);
  mark->setVisible(line.checked);
  // Quiet lines and headers in the secondary ink, the faintest that keeps 4.5:1.
  auto* label = text(line.text, 13, QFont::Normal, line.dimmed ? Ov::secondary() : Ov::ink(0.9), box);
  label->setWordWrap(true);
  layout->addWidget(mark, 0, Qt::AlignVCenter);
  layout->addWidget(label, 1, Qt::AlignVCenter);
  return box;
}

}  // namespace

ModMenuSnapshot::ModMenuSnapshot(ModMenuContent content, QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
  column_->setContentsMargins(6, 6, 6, 6);
  column_->setSpacing(0);
  show(content);
}

void ModMenuSnapshot::show(const ModMenuContent& content) {
  while (QLayoutItem* item = column_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  lines_ = linesFor(content);
  for (const auto& line : lines_) {
    switch (line.kind) {
      case Line::Kind::title:
        column_->addWidget(padded(text(line.text, 12, QFont::DemiBold, Ov::secondary(), this), 12, 6, 6, this));
        break;
      case Line::Kind::header:
        column_->addWidget(padded(text(line.text, 12, QFont::DemiBold, Ov::secondary(), this), 12, 8, 2, this));
        break;
      case Line::Kind::divider: {
        auto* rule = new QFrame(this);
        rule->setFrameShape(QFrame::HLine);
        column_->addWidget(padded(rule, 0, 4, 4, this));
        break;
      }
      case Line::Kind::row:
        column_->addWidget(row(line, this));
        break;
    }
  }
  column_->addStretch(1);
}

}  // namespace tamsel::app::snapshots
