#include "app/vocabulary/views/vocabulary_rows.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/settings/views/match_text.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/setting_line.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/qt_text.h"
#include "app/vocabulary/views/audio_source_icon.h"
#include "app/vocabulary/views/word_list_help.h"
#include "app/vocabulary/voice/views/clip_waveform.h"
#include "common/linux_keys.h"

namespace tamsel::app::vocabulary {

namespace {

using views::Ov;

using views::qt;

QPushButton* rowButton(const QString& title, const char* name, QWidget* parent) {
  auto* made = new QPushButton(title, parent);
  made->setObjectName(name);
  return made;
}

QPushButton* destructiveButton(const QString& title, const char* name, QWidget* parent) {
  auto* made = rowButton(title, name, parent);
  made->setStyleSheet(QStringLiteral("color: %1").arg(views::TamselTheme::danger().resolve(*made).name()));
  return made;
}

// A button labelled by its title and a small keycap hint ("↩", "Esc").
QPushButton* keyedRowButton(const QString& title, std::string key, std::string name, const char* objectName, QWidget* parent) {
  auto* made = new QPushButton(parent);
  made->setObjectName(objectName);
  made->setAccessibleName(title);
  auto* layout = new QHBoxLayout(made);
  layout->setContentsMargins(10, 2, 10, 2);
  layout->setSpacing(6);
  auto* label = new QLabel(title, made);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(label);
  auto* cap = new views::InlineKeycapView(helpKeycap(std::move(key), std::move(name)), made);
  cap->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(cap);
  made->setMinimumSize(layout->sizeHint());
  return made;
}

// A take's waveform that plays on a click.
class PlayingWaveform final : public ClipWaveform {
 public:
  PlayingWaveform(std::shared_ptr<ClipPlayer> player, std::function<void()> play, QWidget* parent)
      : ClipWaveform(std::move(player), parent), play_(std::move(play)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && play_) play_();
  }

 private:
  std::function<void()> play_;
};

SampleBuffer buffer(const std::vector<float>& samples) { return std::make_shared<const std::vector<float>>(samples); }

}  // namespace

ModelRow::ModelRow(VocabularyModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  content_ = new QVBoxLayout(this);
  content_->setContentsMargins(0, 0, 0, 0);
  content_->setSpacing(0);
}

ModelRow::~ModelRow() {
  if (listener_) model_.removeListener(listener_);
}

void ModelRow::start() {
  listener_ = model_.addListener([this] { changed(); });
  changed();
}

void ModelRow::changed() {
  auto now = signature();
  if (built_ == now) return;
  built_ = std::move(now);
  views::clearLayout(*content_);
  build(*content_);
}

// --- the add row ---

VocabularyAddRow::VocabularyAddRow(VocabularyModel& model, QWidget* parent) : ModelRow(model, parent) {
  setObjectName("vocabularyAddRow");
  focusSeen_ = model.focusAdd();
  start();
}

void VocabularyAddRow::build(QVBoxLayout& content) {
  auto* line = new QWidget(this);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(11);
  row->addWidget(new views::SettingIcon("plus", line));
  field_ = new QLineEdit(line);
  field_->setObjectName("addField");
  field_->setPlaceholderText(tr("Add word"));
  field_->setFont(views::TamselFont::ctFont(14, 400));
  field_->setText(qt(model_.newWord()));
  row->addWidget(field_, 1);
  add_ = rowButton(tr("Add"), "addButton", line);
  row->addWidget(add_);
  content.addWidget(line);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setNewWord(text.toStdString()); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { model_.addWords(); });
  connect(add_, &QPushButton::clicked, this, [this] { model_.addWords(); });
}

void VocabularyAddRow::changed() {
  ModelRow::changed();
  const QString text = qt(model_.newWord());
  if (field_->text() != text) field_->setText(text);
  add_->setEnabled(!engine::vocabulary::DictationVocabulary::parse(model_.newWord()).empty());
  if (model_.focusAdd() != focusSeen_) {
    focusSeen_ = model_.focusAdd();
    QTimer::singleShot(0, field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); });
  }
}

// --- the voice-sample offer and row ---

VoiceSampleOffer::VoiceSampleOffer(VocabularyModel& model, QWidget* parent) : ModelRow(model, parent) {
  setObjectName("voiceSampleOffer");
  start();
}

std::string VoiceSampleOffer::signature() const {
  return std::to_string(model_.wordsWithoutVoice().size()) + (model_.downloading() ? "d" : "");
}

void VoiceSampleOffer::build(QVBoxLayout& content) {
  QWidget* accessory = nullptr;
  if (model_.downloading()) {
    accessory = new QWidget;
    auto* row = new QHBoxLayout(accessory);
    row->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(accessory);
    spinner->setObjectName("downloadSpinner");
    spinner->setRange(0, 0);  // indeterminate
    spinner->setFixedWidth(40);
    row->addWidget(spinner);
    auto* note = new QLabel(tr("Loading the espeak-ng voice…"), accessory);
    note->setObjectName("downloadNote");
    note->setStyleSheet(QStringLiteral("color: %1").arg(views::TamselTheme::text2().resolve(*this).name()));
    row->addWidget(note);
  } else {
    auto* record = rowButton(tr("Record a voice sample"), "recordSampleButton", nullptr);
    connect(record, &QPushButton::clicked, this, [this] { model_.recordSample(); });
    accessory = record;
  }
  const QString title = tr("%1 without audio").arg(model_.wordsWithoutVoice().size());
  content.addWidget(new views::SettingLine({.icon = "circle.dashed", .title = title.toStdString()}, accessory, this));
}

VoiceSampleRow::VoiceSampleRow(VocabularyModel& model, std::shared_ptr<ClipPlayer> player, QWidget* parent)
    : ModelRow(model, parent), player_(std::move(player)) {
  setObjectName("voiceSampleRow");
  start();
}

std::string VoiceSampleRow::signature() const { return std::to_string(model_.sample().size()); }

void VoiceSampleRow::build(QVBoxLayout& content) {
  auto* accessory = new QWidget;
  auto* row = new QHBoxLayout(accessory);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  const auto file = model_.voice().root() / "voice-sample.wav";
  auto* waveform = new PlayingWaveform(player_, [player = player_, file] { if (player) player->play(file); }, accessory);
  waveform->setObjectName("sampleWaveform");
  waveform->setColor(views::TamselTheme::accent());
  waveform->setSamples(buffer(model_.sample()));
  waveform->setUrl(file);
  waveform->setFixedSize(140, 22);
  row->addWidget(waveform);
  auto* again = rowButton(tr("Re-record…"), "reRecordButton", accessory);
  again->setMinimumWidth(again->sizeHint().width());
  connect(again, &QPushButton::clicked, this, [this] { model_.setSheet(PageSheet::sample()); });
  row->addWidget(again);
  content.addWidget(new views::SettingLine({.icon = "sparkles", .title = tr("Voice sample").toStdString()}, accessory, this));
}

// --- a word's row ---

WordRow::WordRow(VocabularyModel& model, std::string word, std::shared_ptr<ClipPlayer> player, QWidget* parent)
    : ModelRow(model, parent), word_(std::move(word)), player_(std::move(player)) {
  setObjectName(QStringLiteral("wordRow.") + qt(word_));
  menu_ = new QMenu(this);
  menu_->setObjectName("wordMenu");
  start();
}

std::string WordRow::signature() const {
  std::string made = confirming() ? "confirm:" : "row:";
  made += std::to_string(static_cast<int>(model_.state(word_)));
  const auto clip = model_.clips().find(word_);
  if (clip != model_.clips().end()) made += ":" + std::to_string(clip->second.size());
  return made;
}

void WordRow::play() {
  if (!player_) return;
  if (const auto file = model_.voice().clip(word_)) player_->play(*file);
}

void WordRow::build(QVBoxLayout& content) {
  auto* line = new QWidget(this);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  const auto state = model_.state(word_);
  row->addWidget(new AudioSourceIcon(state, 14, line));
  menu_->clear();
  if (confirming()) {
    line->setMinimumHeight(30);
    row->setSpacing(10);
    auto* question = new QLabel(tr("Remove %1?").arg(qt(word_)), line);
    question->setObjectName("removeQuestion");
    question->setFont(views::TamselFont::ctFont(14, 500));
    row->addWidget(question);
    row->addStretch(1);
    auto* remove = keyedRowButton(tr("Remove"), "↩", tr("Return").toStdString(), "confirmRemoveButton", line);
    connect(remove, &QPushButton::clicked, this, [this] { model_.confirmRemoval(); });
    row->addWidget(remove);
    auto* keep = keyedRowButton(tr("Keep"), std::string(common::LinuxKeys::escape), tr("Escape").toStdString(), "keepButton", line);
    connect(keep, &QPushButton::clicked, this, [this] { model_.setRemoving(std::nullopt); });
    row->addWidget(keep);
    content.addWidget(line);
    return;
  }
  row->setSpacing(12);
  auto* spelling = new MatchText(word_, line);
  spelling->setObjectName("wordSpelling");
  spelling->setFont(views::TamselFont::ctFont(14, 500));
  spelling->setFixedWidth(130);
  row->addWidget(spelling);
  const bool playable = model_.hasPlayableAudio(word_);
  if (playable) {
    auto* waveform = new PlayingWaveform(player_, [this] { play(); }, line);
    waveform->setObjectName("wordWaveform");
    waveform->setAccessibleName(tr("Play %1").arg(qt(word_)));
    waveform->setColor(state == WordVoiceState::recorded ? Ov::accentDeep() : Ov::ink(0.45));
    waveform->setSamples(buffer(model_.clips().at(word_)));
    waveform->setUrl(model_.voice().clip(word_));
    waveform->setFixedHeight(26);
    waveform->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(waveform, 1);
  } else {
    auto* dashes = new DashedLine(line);
    dashes->setFixedHeight(26);
    row->addWidget(dashes, 1);
  }
  auto* edit = rowButton(tr("Edit"), "editButton", line);
  connect(edit, &QPushButton::clicked, this, [this] { model_.setSheet(PageSheet::word(word_)); });
  row->addWidget(edit);
  content.addWidget(line);

  menu_->addAction(tr("Edit…"), this, [this] { model_.setSheet(PageSheet::word(word_)); })->setObjectName("editAction");
  QAction* playAction = menu_->addAction(tr("Play"), this, [this] { play(); });
  playAction->setObjectName("playAction");
  playAction->setEnabled(playable);
  menu_->addSeparator();
  menu_->addAction(tr("Remove…"), this, [this] { model_.setRemoving(word_); })->setObjectName("removeAction");
}

void WordRow::contextMenuEvent(QContextMenuEvent* event) {
  if (!confirming()) menu_->popup(event->globalPos());
}

// --- the removed words ---

VocabularyRemovedRow::VocabularyRemovedRow(VocabularyModel& model, QWidget* parent) : ModelRow(model, parent) {
  setObjectName("vocabularyRemovedRow");
  start();
}

std::string VocabularyRemovedRow::signature() const {
  std::string made = model_.showRemoved() ? "shown" : "hidden";
  for (const auto& word : model_.removed()) made += "\n" + word.entry.spelling;
  return made;
}

void VocabularyRemovedRow::build(QVBoxLayout& content) {
  content.setSpacing(6);
  const bool shown = model_.showRemoved();
  auto* toggle = rowButton(shown ? tr("Hide") : tr("Show"), "showRemovedButton", nullptr);
  connect(toggle, &QPushButton::clicked, this, [this] { model_.setShowRemoved(!model_.showRemoved()); });
  content.addWidget(new views::SettingLine(
      {.icon = "arrow.uturn.backward", .title = tr("Removed words").toStdString(), .detail = std::to_string(model_.removed().size())},
      toggle, this));
  if (!shown) return;
  auto* list = new QWidget(this);
  list->setObjectName("removedList");
  auto* lines = new QVBoxLayout(list);
  lines->setContentsMargins(37, 0, 0, 0);
  lines->setSpacing(4);
  std::vector<std::string> all;
  for (const auto& removed : model_.removed()) {
    const std::string spelling = removed.entry.spelling;
    all.push_back(spelling);
    auto* line = new QWidget(list);
    line->setObjectName(QStringLiteral("removed.") + qt(spelling).toLower());
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* label = new QLabel(qt(spelling), line);
    label->setFont(views::TamselFont::ctFont(13, 400));
    row->addWidget(label);
    row->addStretch(1);
    auto* restore = rowButton(tr("Restore"), "restoreButton", line);
    connect(restore, &QPushButton::clicked, this, [this, spelling] { model_.restore({spelling}); });
    row->addWidget(restore);
    auto* remove = destructiveButton(tr("Delete…"), "deleteButton", line);
    connect(remove, &QPushButton::clicked, this, [this, spelling] { model_.setConfirmDelete(std::vector{spelling}); });
    row->addWidget(remove);
    lines->addWidget(line);
  }
  auto* footer = new QHBoxLayout;
  footer->addStretch(1);
  auto* restoreAll = rowButton(tr("Restore All"), "restoreAllButton", list);
  connect(restoreAll, &QPushButton::clicked, this, [this, all] { model_.restore(all); });
  footer->addWidget(restoreAll);
  auto* deleteAll = destructiveButton(tr("Delete All…"), "deleteAllButton", list);
  connect(deleteAll, &QPushButton::clicked, this, [this, all] { model_.setConfirmDelete(all); });
  footer->addWidget(deleteAll);
  lines->addLayout(footer);
  content.addWidget(list);
}

}  // namespace tamsel::app::vocabulary
