#include "app/settings/views/rows/disk_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/views/rows/row_text.h"
#include "app/views/kit/setting_line.h"

namespace tamsel::app::settings_rows {
namespace {

namespace fs = std::filesystem;
using views::Ov;
using Async = platform::async::Async<void>;

QPushButton* smallButton(const std::string& title, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromStdString(title), parent);
  button->setObjectName(name);
  QFont font = button->font();
  font.setPointSizeF(11);
  button->setFont(font);
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

QVBoxLayout* column(QWidget* widget, int spacing) {
  auto* layout = new QVBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QHBoxLayout* row(QWidget* widget, int spacing) {
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// The vertical bar a group of packs carries at its leading edge.
class GroupBar : public QWidget {
 public:
  explicit GroupBar(QWidget* parent) : QWidget(parent) { setFixedWidth(2); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Ov::ink(0.15).resolve(*this));
  }
};

}  // namespace

SettingsDiskState& SettingsDiskState::shared(Services services) {
  static SettingsDiskState state(std::move(services));
  return state;
}

SettingsDiskState::SettingsDiskState(Services services) : services_(std::move(services)) {}

void SettingsDiskState::measure() {
  auto take = services_.measure;
  (void)platform::async::spawn(services_.main, [take, held = held_]() -> Async {
    // A named task: g++ 12 mishandles a temporary lambda inside a co_await expression.
    auto walk = platform::async::detached([take]() -> platform::async::Async<settings_pages::DiskUsage> { co_return take(); });
    held->usage = co_await walk.value();
    held->listeners.tell();
  });
}

DiskRow::DiskRow(Services services, QWidget* parent) : QWidget(parent), s_(std::move(services)) {
  setObjectName("storage.disk");
  auto* layout = column(this, 8);
  layout->addWidget(new views::SettingLine({.icon = "internaldrive", .title = "On disk"}));
  observer_ = s_.state.observe([this] { rebuild(); });
  rebuild();
}

DiskRow::~DiskRow() {
  *alive_ = false;
  s_.state.removeObserver(observer_);
  for (auto& task : tasks_) task.cancel();
}

void DiskRow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  s_.state.measure();
  if (!s_.registryPacks) return;
  // The task begins after this event: the row may be gone by then (a rebuilt settings body), so it
  // holds its own copy of the fetch and looks at the row only while the row is alive.
  tasks_.push_back(platform::async::spawn(s_.main, [this, alive = alive_, registryPacks = s_.registryPacks]() -> Async {
    if (!*alive) co_return;
    auto packs = co_await registryPacks();
    if (!*alive || !packs) co_return;
    std::map<std::string, std::string> titles;
    for (const auto& pack : *packs) titles.try_emplace(pack.id, pack.title());
    titles_ = std::move(titles);
    rebuild();
  }));
}

std::string DiskRow::title(const fs::path& url) const {
  const std::string name = url.filename().string();
  if (auto found = titles_.find(name); found != titles_.end()) return found->second;
  if (auto found = titles_.find("mlx-" + name); found != titles_.end()) return found->second;
  return name;
}

void DiskRow::rebuild() {
  // Later: a button of the old block may be the one whose click got here.
  if (block_) {
    block_->hide();
    block_->deleteLater();
  }
  const auto& usage = s_.state.usage();
  if (usage) {
    block_ = usageBlock(*usage);
  } else {
    auto* busy = new QProgressBar;
    busy->setObjectName("diskBusy");
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(120);
    block_ = busy;
  }
  // Under the title: the 26-point tile and the 11 points after it.
  block_->setContentsMargins(views::SettingIcon::side + views::SettingLine::spacing, 0, 0, 0);
  layout()->addWidget(block_);
}

QWidget* DiskRow::usageBlock(const settings_pages::DiskUsage& usage) {
  auto* block = new QWidget;
  block->setObjectName("diskUsage");
  auto* layout = column(block, 6);
  std::optional<std::string> running;
  if (auto pack = s_.packInUse ? s_.packInUse() : std::nullopt) running = pack->lexically_normal().string();
  for (const auto& group : usage.packs.groups) {
    if (group.packs.size() == 1) {
      layout->addWidget(packLine(group.packs.front(), running));
      continue;
    }
    auto* framed = new QWidget(block);
    framed->setObjectName("packGroup");
    auto* across = row(framed, 7);
    across->addWidget(new GroupBar(framed));
    auto* inner = new QWidget(framed);
    auto* stack = column(inner, 6);
    for (const auto& pack : group.packs) stack->addWidget(packLine(pack, running));
    stack->addWidget(line("Shared by these " + std::to_string(group.packs.size()), group.sharedBytes, true));
    across->addWidget(inner, 1);
    layout->addWidget(framed);
  }
  if (usage.packs.sharedAcrossGroupsBytes >= 1)
    layout->addWidget(line("Shared between packs", usage.packs.sharedAcrossGroupsBytes, true));
  if (usage.packs.unusedChunkBytes >= 1) {
    auto* unused = new QWidget(block);
    auto* across = row(unused, 8);
    across->addWidget(line("Not used by any pack", usage.packs.unusedChunkBytes, true), 1);
    auto* remove = smallButton("Remove", "removeUnusedChunks", unused);
    connect(remove, &QPushButton::clicked, this, [this] { removeUnusedChunks(); });
    across->addWidget(remove);
    layout->addWidget(unused);
  }
  layout->addWidget(recordingsBlock(usage.recordings));
  layout->addWidget(line("Log", usage.logs, false));
  return block;
}

QWidget* DiskRow::line(const std::string& title, int64_t bytes, bool secondary) {
  auto* widget = new QWidget;
  widget->setObjectName(QString::fromStdString("line:" + title));
  auto* across = row(widget, 6);
  across->addWidget(rowText(title, 13, secondary ? Ov::secondary() : Ov::inkSolid(), widget));
  across->addStretch(1);
  auto* size = rowText(bytes != 0 ? fileByteCount(bytes) : "None", 13, Ov::secondary(), widget);
  size->setObjectName("size");
  across->addWidget(size);
  return widget;
}

QWidget* DiskRow::packLine(const engine::PackStorage::Pack& pack, const std::optional<std::string>& running) {
  const bool inUse = running && pack.url.string() == *running;
  auto* widget = new QWidget;
  widget->setObjectName(QString::fromStdString("pack:" + pack.url.filename().string()));
  auto* across = row(widget, 8);
  auto* name = rowText(title(pack.url), 13, std::nullopt, widget);
  name->setObjectName("packTitle");
  name->setWordWrap(true);
  across->addWidget(name);
  if (inUse) {
    auto* badge = rowText("In use", 12, Ov::accentDeep(), widget);
    badge->setObjectName("inUse");
    across->addWidget(badge);
  }
  across->addStretch(1);
  auto* size = rowText(fileByteCount(inUse ? pack.footprintBytes : pack.uniqueBytes), 13, Ov::secondary(), widget);
  size->setObjectName("size");
  across->addWidget(size);
  if (!inUse) {
    auto* remove = smallButton("Remove\u2026", "removePack", widget);
    connect(remove, &QPushButton::clicked, this, [this, pack] { askRemoval(pack); });
    across->addWidget(remove);
  }
  return widget;
}

QWidget* DiskRow::recordingsBlock(int64_t bytes) {
  auto* block = new QWidget;
  block->setObjectName("recordings");
  auto* layout = column(block, 4);
  auto* top = new QWidget(block);
  auto* across = row(top, 8);
  across->addWidget(line("Diagnostic recordings", bytes, false), 1);
  auto* show = smallButton("Show in Files", "showRecordings", top);
  connect(show, &QPushButton::clicked, this, [this] {
    std::error_code error;
    if (fs::exists(s_.recordings, error)) s_.reveal(s_.recordings);
    else s_.openFolder(s_.recordings.parent_path());
  });
  across->addWidget(show);
  if (bytes >= 1 && !confirmClear_) {
    auto* clear = smallButton("Clear\u2026", "clearRecordings", top);
    connect(clear, &QPushButton::clicked, this, [this] {
      confirmClear_ = true;
      rebuild();
    });
    across->addWidget(clear);
  }
  layout->addWidget(top);
  if (confirmClear_) {
    auto* confirm = new QWidget(block);
    confirm->setObjectName("confirmClear");
    auto* line = row(confirm, 8);
    line->addWidget(rowText("Delete every recording (" + fileByteCount(bytes) + ")?", 12, Ov::ink(0.7), confirm));
    line->addStretch(1);
    auto* cancel = smallButton("Cancel", "cancelClear", confirm);
    connect(cancel, &QPushButton::clicked, this, [this] {
      confirmClear_ = false;
      rebuild();
    });
    auto* clear = smallButton("Clear", "confirmClearButton", confirm);
    clear->setProperty("destructive", true);
    connect(clear, &QPushButton::clicked, this, [this] { this->clear(); });
    line->addWidget(cancel);
    line->addWidget(clear);
    layout->addWidget(confirm);
  }
  return block;
}

void DiskRow::askRemoval(const engine::PackStorage::Pack& pack) {
  removing_ = pack;
  delete confirmation_;
  confirmation_ = new QMessageBox(QMessageBox::Warning, QString::fromStdString("Remove " + title(pack.url) + "?"),
                                  QString::fromStdString("Remove " + title(pack.url) + "?"), QMessageBox::Cancel, this);
  confirmation_->setObjectName("removeConfirmation");
  confirmation_->setInformativeText(
      QString::fromStdString("Frees " + fileByteCount(pack.uniqueBytes) + ". Weights it shares with other packs stay."));
  auto* remove = confirmation_->addButton("Remove", QMessageBox::DestructiveRole);
  remove->setObjectName("confirmRemove");
  // The box closes before a button's own click would be told: its answer is read as it closes, and
  // any dismissal lets go of the pack.
  connect(confirmation_, &QMessageBox::finished, this, [this, remove] {
    if (confirmation_->clickedButton() == remove) removePack();
    removing_.reset();
    confirmation_->deleteLater();
    confirmation_ = nullptr;
  });
  confirmation_->open();
}

void DiskRow::removePack() {
  if (!removing_) return;
  const fs::path url = removing_->url;
  auto& state = s_.state;
  tasks_.push_back(platform::async::spawn(s_.main, [url, &state, &clock = s_.clock, log = s_.log]() -> Async {
    const auto removed = co_await engine::PackStorage::remove(url, clock);
    const std::string name = url.filename().string();
    if (removed) log("STORAGE: removed pack " + name + ", " + std::to_string(*removed) + " bytes freed");
    else log("STORAGE: removing pack " + name + " failed: " + engine::PackStorage::description(removed.error()));
    state.measure();
  }));
  removing_.reset();
}

void DiskRow::removeUnusedChunks() {
  auto& state = s_.state;
  tasks_.push_back(platform::async::spawn(s_.main, [root = s_.packsRoot, &state, &clock = s_.clock, log = s_.log]() -> Async {
    const auto removed = co_await engine::PackStorage::removeUnusedChunks(root, clock);
    log("STORAGE: removed unused chunks, " + std::to_string(removed ? *removed : 0) + " bytes");
    state.measure();
  }));
}

void DiskRow::clear() {
  confirmClear_ = false;
  rebuild();
  auto& state = s_.state;
  tasks_.push_back(platform::async::spawn(s_.main, [clearRecordings = s_.clearRecordings, &state]() -> Async {
    auto cleared = platform::async::detached([clearRecordings]() -> Async {
      if (clearRecordings) clearRecordings();
      co_return;
    });
    co_await cleared.value();
    state.measure();
  }));
}

}  // namespace tamsel::app::settings_rows
