#include "app/capture/views/sound_effects_settings.h"

#include <algorithm>
#include <chrono>

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/capture/sound_effects.h"
#include "app/settings/views/match_text.h"
#include "app/views/kit/setting_line.h"
#include "app/views/kit/palette.h"
#include "app/state/app_state.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::capture_views {

using capture::SoundEffects;
using capture::SoundEvent;

// The preview outlives the view (leaving the page lets its cues play on), so its state is shared
// with the task; each preview has a generation, so a stopped one never touches a later one.
struct SoundEffectsSettings::Preview {
  std::optional<SoundEvent> previewing;
  std::optional<platform::async::Task<void>> task;
  std::uint64_t generation = 0;
  std::function<void()> changed;
  void tell() const {
    if (changed) changed();
  }
};

namespace {

constexpr int indent = 37;

// The MIME types of what libsndfile and FFmpeg decode.
const QStringList audioTypes = {"audio/x-wav", "audio/flac", "audio/ogg", "audio/mpeg", "audio/mp4", "audio/aac",
                                "audio/x-aiff", "audio/opus", "audio/webm", "audio/x-m4a", "audio/basic"};

QToolButton* symbolButton(const char* symbol, const char* tooltip, const char* name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);  // borderless
  button->setIcon(platform::ui::symbolIcon(symbol));
  button->setIconSize({10, 10});
  button->setFixedSize(22, 22);
  button->setToolTip(tooltip);
  return button;
}

}  // namespace

SoundEffectsSettings::SoundEffectsSettings(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), preview_(std::make_shared<Preview>()) {
  setObjectName("soundEffectsSettings");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* accessory = new QWidget(this);
  accessory->setObjectName("soundsAccessory");
  auto* controls = new QHBoxLayout(accessory);
  controls->setContentsMargins(0, 0, 0, 0);
  previewButton_ = new QPushButton("Preview", accessory);
  previewButton_->setObjectName("previewButton");
  QObject::connect(previewButton_, &QPushButton::clicked, this, [this] {
    if (previewing()) stopPreview();
    else previewAll();
  });
  picker_ = new QComboBox(accessory);
  picker_->setObjectName("soundPackPicker");
  picker_->setAccessibleName("Sounds");
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  picker_->addItem("Off", QString(offChoice.data()));
  picker_->insertSeparator(picker_->count());
  for (const auto& pack : services_.effects.bundled())
    picker_->addItem(QString::fromStdString(pack.name), QString::fromStdString(pack.id));
  picker_->insertSeparator(picker_->count());
  picker_->addItem("Custom", QString(SoundEffects::customPackID.data()));
  QObject::connect(picker_, &QComboBox::activated, this,
                   [this](int index) { choose(picker_->itemData(index).toString().toStdString()); });
  controls->addWidget(previewButton_);
  controls->addWidget(picker_);
  line_ = new views::SettingLine({.icon = "speaker.wave.2", .title = "Sounds"}, accessory, this);
  column->addWidget(line_);

  customRows_ = new QWidget(this);
  customRows_->setObjectName("customSoundRows");
  customLayout_ = new QVBoxLayout(customRows_);
  customLayout_->setContentsMargins(indent, 0, 0, 0);
  customLayout_->setSpacing(2);
  column->addWidget(customRows_);
  column->addStretch(1);

  preview_->changed = [this] { refresh(); };
  observation_ = services_.appState.changes().observe([this](AppStateField field) {
    if (field == AppStateField::soundEffectsEnabled) refresh();
  });
  refresh();
}

SoundEffectsSettings::~SoundEffectsSettings() {
  preview_->changed = {};  // a running preview plays on without the view
  services_.appState.changes().remove(observation_);
}

std::string SoundEffectsSettings::currentPackID() const {
  const auto stored = services_.appState.sharedStore().stringForKey(SoundEffects::packKey);
  if (stored && (*stored == SoundEffects::customPackID || services_.effects.bundled(*stored) != nullptr)) return *stored;
  return std::string(SoundEffects::defaultPackID);
}

std::string SoundEffectsSettings::choice() const {
  return services_.appState.soundEffectsEnabled() ? currentPackID() : std::string(offChoice);
}

void SoundEffectsSettings::choose(const std::string& value) {
  if (value == offChoice) {
    services_.appState.setSoundEffectsEnabled(false);
  } else {
    (void)services_.appState.sharedStore().set(platform::DefaultsValue(value), SoundEffects::packKey);
    services_.appState.setSoundEffectsEnabled(true);
  }
  refresh();
}

std::optional<SoundEvent> SoundEffectsSettings::previewing() const { return preview_->previewing; }

void SoundEffectsSettings::previewAll() {
  const std::string pack = currentPackID();
  const std::uint64_t generation = ++preview_->generation;
  auto body = [preview = preview_, generation, pack, &effects = services_.effects,
               &clock = services_.clock]() -> platform::async::Async<void> {
    for (SoundEvent event : capture::allSoundEvents) {
      if (platform::async::isCancelled()) break;
      preview->previewing = event;
      preview->tell();
      const double seconds = std::max(effects.preview(event, pack), minimumCue) + cueGap;
      // A stop wakes the wait early; the loop's check then ends the preview.
      (void)co_await platform::async::sleep(
          std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)), clock);
    }
    if (preview->generation != generation) co_return;
    preview->previewing.reset();
    preview->tell();
  };
  preview_->task = platform::async::spawn(services_.main, std::move(body));
}

void SoundEffectsSettings::stopPreview() {
  if (preview_->task) preview_->task->cancel();
  preview_->task.reset();
  ++preview_->generation;
  preview_->previewing.reset();
  refresh();
}

void SoundEffectsSettings::refresh() {
  const bool on = services_.appState.soundEffectsEnabled();
  const std::string current = choice();
  const bool custom = on && current == SoundEffects::customPackID;
  previewButton_->setVisible(on);
  previewButton_->setText(previewing() ? "Stop" : "Preview");
  picker_->setCurrentIndex(picker_->findData(QString::fromStdString(current)));

  // The line's detail shows the cue playing now; the accessory moves to the new line.
  const std::optional<std::string> detail =
      previewing() ? std::optional(std::string("Playing: ") + std::string(capture::title(*previewing()))) : std::nullopt;
  const auto* shown = line_->detail();
  if ((shown != nullptr) != detail.has_value() || (shown != nullptr && shown->source() != *detail)) {
    QWidget* accessory = line_->accessory();
    accessory->setParent(this);
    auto* next = new views::SettingLine({.icon = "speaker.wave.2", .title = "Sounds", .detail = detail}, accessory, this);
    layout()->replaceWidget(line_, next);
    line_->hide();
    line_->deleteLater();
    line_ = next;
    accessory->show();
  }

  customRows_->setVisible(custom);
  if (custom && builtRevision_ != customRevision_) rebuildCustomRows();
}

void SoundEffectsSettings::rebuildCustomRows() {
  builtRevision_ = customRevision_;
  while (QLayoutItem* item = customLayout_->takeAt(0)) {
    if (QWidget* row = item->widget()) {
      row->hide();
      row->deleteLater();  // a row's own button may be the one that asked for this
    }
    delete item;
  }
  for (SoundEvent event : capture::allSoundEvents)
    customLayout_->addWidget(eventRow(event, std::string(SoundEffects::customPackID)));
}

QWidget* SoundEffectsSettings::eventRow(SoundEvent event, const std::string& packID) {
  auto* row = new QWidget(customRows_);
  row->setObjectName(QString("soundRow.%1").arg(QString::fromUtf8(capture::rawValue(event).data())));
  row->setMinimumHeight(26);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(8);
  auto* play = symbolButton("play.fill", "Play", "playButton", row);
  play->setEnabled(services_.effects.url(event, packID).has_value());
  QObject::connect(play, &QToolButton::clicked, this,
                   [this, event, packID] { (void)services_.effects.preview(event, packID); });
  layout->addWidget(play);
  auto* title = new QLabel(QString::fromUtf8(capture::title(event).data()), row);
  title->setObjectName("eventTitle");
  layout->addWidget(title);
  layout->addStretch(1);
  layout->addSpacing(8);
  if (packID == SoundEffects::customPackID) {
    const bool own = services_.effects.customURL(event).has_value();
    auto* source = new QLabel(own ? "Your file" : QString(SoundEffects::defaultPackID.data()), row);
    source->setObjectName("soundSource");
    QFont font = source->font();
    font.setPixelSize(11);  // caption size
    source->setFont(font);
    QPalette palette = source->palette();
    palette.setColor(QPalette::WindowText, views::TamselTheme::text3().resolve(*this));
    source->setPalette(palette);
    layout->addWidget(source);
    auto* choose = new QPushButton("Choose\u2026", row);
    choose->setObjectName("chooseButton");
    QObject::connect(choose, &QPushButton::clicked, this, [this, event] { chooseCustom(event); });
    layout->addWidget(choose);
    auto* reset = symbolButton("arrow.uturn.backward", "Back to the Keyboards sound", "resetButton", row);
    reset->setEnabled(own);
    QObject::connect(reset, &QToolButton::clicked, this, [this, event] {
      services_.effects.resetCustom(event);
      ++customRevision_;
      refresh();
    });
    layout->addWidget(reset);
  }
  return row;
}

void SoundEffectsSettings::chooseCustom(SoundEvent event) {
  importing_ = event;
  const ChooseFile chooser = services_.chooseFile ? services_.chooseFile : ChooseFile(&SoundEffectsSettings::chooseAudioFile);
  QPointer<SoundEffectsSettings> self(this);
  chooser(*this, [self](Chosen chosen) {
    if (!self || !self->importing_) return;
    const SoundEvent target = *self->importing_;
    self->importing_.reset();
    self->imported(target, std::move(chosen));
  });
}

void SoundEffectsSettings::imported(SoundEvent event, Chosen chosen) {
  if (!chosen) return showImportError(std::move(chosen.error()));
  if (!*chosen) return;  // closed without a choice
  if (auto done = services_.effects.importCustom(**chosen, event); !done)
    return showImportError(done.error().description());
  ++customRevision_;
  refresh();
  (void)services_.effects.preview(event, SoundEffects::customPackID);
}

void SoundEffectsSettings::showImportError(std::string message) {
  importError_ = std::move(message);
  delete alert_;
  alert_ = new QMessageBox(QMessageBox::Warning, "Can't use that sound", QString::fromStdString(*importError_),
                           QMessageBox::Ok, this);
  alert_->setObjectName("importAlert");
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  // Dismissed in any way (OK, Escape, the window's close), the alert clears the error.
  QObject::connect(alert_, &QMessageBox::finished, this, [this] {
    importError_.reset();
    alert_ = nullptr;
  });
  alert_->open();
}

void SoundEffectsSettings::chooseAudioFile(QWidget& view, std::function<void(Chosen)> reply) {
  auto* dialog = new QFileDialog(&view, "Choose a sound");
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setMimeTypeFilters(audioTypes);
  auto answered = std::make_shared<bool>(false);
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [reply, answered](const QString& file) {
    *answered = true;
    reply(std::optional(std::filesystem::path(file.toStdString())));
  });
  QObject::connect(dialog, &QFileDialog::finished, dialog, [reply, answered](int) {
    if (!*answered) reply(std::optional<std::filesystem::path>());
  });
  dialog->open();
}

}  // namespace tamsel::app::capture_views
