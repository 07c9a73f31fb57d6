#include "app/vocabulary/views/word_edit_sheet.h"

#include "platform/base/private_files.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/key_sentence.h"
#include "app/vocabulary/views/audio_source_icon.h"
#include "app/vocabulary/views/capsule_level.h"
#include "app/vocabulary/views/help_button.h"
#include "app/vocabulary/views/imprint_editor.h"
#include "app/vocabulary/views/word_list_help.h"
#include "app/vocabulary/voice/private_take_file.h"
#include "engine/audio/wav_file.h"
#include "engine/vad/clip_speech.h"
#include "common/linux_keys.h"

namespace tamsel::app::vocabulary {

using views::TamselFont;
using views::TamselTheme;
using views::Ov;

namespace {

std::int64_t clampTo(std::int64_t value, std::int64_t lo, std::int64_t hi) { return std::clamp(value, lo, std::max(lo, hi)); }

std::optional<SampleRange> speechOf(const std::optional<engine::ClipSpeech>& speech) {
  if (!speech) return std::nullopt;
  const auto span = speech->speechSpan();
  if (!span) return std::nullopt;
  return SampleRange{span->lower, span->upper};
}

std::vector<float> readTake(const std::filesystem::path& file) {
  auto audio = engine::loadWAV(file);
  return audio ? std::move(audio->samples) : std::vector<float>{};
}

QPushButton* sheetButton(const QString& title, const char* name, QWidget* parent) {
  auto* b = new QPushButton(title, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  // Tab reaches it and Space presses it; a click leaves the focus where it was, and Return, Escape
  // and R, which a button does not take, go on to the sheet.
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

// "Remove ↩" and "Keep esc": the text and an inline keycap of size 11.
QPushButton* keyedSheetButton(const QString& title, views::InlineKeycap cap, const char* name, QWidget* parent) {
  auto* b = sheetButton(QString(), name, parent);
  auto* row = new QHBoxLayout(b);
  row->setContentsMargins(10, 2, 10, 2);
  row->setSpacing(6);
  row->addStretch();
  row->addWidget(new QLabel(title, b));
  row->addWidget(new views::InlineKeycapView(std::move(cap), b));
  row->addStretch();
  b->setAccessibleName(title);
  b->setMinimumWidth(b->layout()->sizeHint().width());
  b->setMinimumHeight(26);
  return b;
}

// The popover of the header's help button.
QWidget* wordEditHelp() {
  auto* help = new QWidget;
  auto* stack = new QVBoxLayout(help);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(8);
  stack->addWidget(new HelpLine("Handles", "What dictation hears. Drag them; letting go plays it. Click the waveform to play.", help));
  stack->addWidget(new HelpLine("Darker bars",
                                "Where voice detection found your voice. A new take's handles start there, padded a little on each side.",
                                help));
  stack->addWidget(new HelpLine("Blue marker", "The word the model heard, and where.", help));
  stack->addWidget(new HelpLine("Below", "A new take. It replaces the one above only if you use it; closing drops it.", help));
  using views::KeySentence;
  const std::string text = KeySentence::slot(0) + " records · " + KeySentence::slot(1) + " uses the new take · " +
                           KeySentence::slot(2) + " closes";
  auto* keys = new views::KeySentenceView(
      KeySentence(text, {{KeySentence::key(helpKeycap("R", "R"))}, {KeySentence::key(helpKeycap("↩", "Return"))},
                         {KeySentence::key(helpKeycap(std::string(common::LinuxKeys::escape), "Escape"))}}),
      help);
  keys->setFont(TamselFont::ctFont(12.5, 400));
  stack->addWidget(keys);
  return help;
}

}  // namespace

WordEditSheet::WordEditSheet(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      voice_(inputs_.model.voice()),
      recorder_(VoiceSampleRecorder::make(inputs_.environment.recorder)),
      freshName_(newTakeFileName()) {
  setObjectName("wordEditSheet");
  setFixedWidth(width);
  // It takes the keys its controls pass on; Tab goes past it to them, since it draws no ring.
  setFocusPolicy(Qt::ClickFocus);
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(padding, padding, padding, padding);
  recorderListener_ = recorder_->addListener([this] { recorderChanged(); });

  // On appear.
  load();
  if (inputs_.preview) {
    auto samples = readTake(*inputs_.preview);
    if (!samples.empty()) (void)showTake(std::move(samples));
  }
  if (inputs_.previewConfirmRemove) confirmingRemove_ = true;
  if (VocabularyModel::pendingRecord) {
    VocabularyModel::pendingRecord = false;
    record();
  }
  rebuild();
}

WordEditSheet::~WordEditSheet() {
  *alive_ = false;
  recorder_->removeListener(recorderListener_);
  recorder_->finish();
  if (inputs_.environment.appState) inputs_.environment.appState->setVoiceRecordingOpen(false);
  if (freshURL_) {
    std::error_code ignored;
    std::filesystem::remove(*freshURL_, ignored);
  }
}

std::vector<HeardWord> WordEditSheet::place(const std::vector<TimedHeardWord>& words, std::int64_t lo, std::int64_t hi,
                                            std::int64_t end) {
  std::vector<std::int64_t> starts;
  for (const auto& word : words) starts.push_back(lo + static_cast<std::int64_t>(word.seconds * sampleRate));
  std::vector<HeardWord> heard;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto s = clampTo(starts[i], lo, hi);
    const auto next = i + 1 < words.size() ? starts[i + 1] : end;
    heard.push_back({words[i].word, {s, std::max(s + minGap, next)}});
  }
  return heard;
}

void WordEditSheet::load() {
  const auto record = voice_.voice(inputs_.word);
  if (!record || !record->current) {
    current_.reset();
    currentTake_.reset();
    return;
  }
  currentFile_ = voice_.dir(inputs_.word) / record->current->file;
  current_ = std::make_shared<const std::vector<float>>(readTake(*currentFile_));
  currentTake_ = record->current;
  currentVoice_ = speechOf(engine::ClipSpeech::analyze(*current_));
  const auto count = static_cast<std::int64_t>(current_->size());
  const auto lo = clampTo(currentTake_->start, 0, count);
  const auto hi = clampTo(std::max(currentTake_->start, currentTake_->end), 0, count);
  currentSelection_ = {lo, hi};
  hear(current_, currentSelection_, currentVoice_, false);
}

void WordEditSheet::record() {
  problem_.reset();
  if (inputs_.environment.player) inputs_.environment.player->stop();
  fresh_.reset();
  freshHeard_.clear();
  recorder_->setEndSilence(endSilence);
  if (inputs_.environment.appState) inputs_.environment.appState->setVoiceRecordingOpen(true);
  sawSpeechEnded_ = sawStalled_ = false;
  if (auto started = recorder_->start(true); !started) problem_ = describe(started.error());
  rebuild();
}

void WordEditSheet::stop() {
  auto samples = recorder_->finish();
  if (inputs_.environment.appState) inputs_.environment.appState->setVoiceRecordingOpen(false);
  if (static_cast<std::int64_t>(samples.size()) <= shortestTake) {
    rebuild();
    return;
  }
  if (auto shown = showTake(std::move(samples)); !shown) {
    problem_ = shown.error().description();
  } else if (inputs_.environment.player && freshURL_) {
    inputs_.environment.player->play(*freshURL_, ClipPlayer::Range{static_cast<double>(freshSelection_.lower) / sampleRate,
                                                                   static_cast<double>(freshSelection_.upper) / sampleRate});
  }
  rebuild();
}

std::expected<void, VoiceStoreError> WordEditSheet::showTake(std::vector<float> samples) {
  auto written = writePrivateTake(samples, freshName_, inputs_.environment.temporaryFolder);
  if (!written) return std::unexpected(written.error());
  freshURL_ = *written;
  const auto speech = engine::ClipSpeech::analyze(samples);
  freshVoice_ = speechOf(speech);
  const auto count = static_cast<std::int64_t>(samples.size());
  fresh_ = std::make_shared<const std::vector<float>>(std::move(samples));
  const auto suggested = speech ? speech->suggestedSelection() : std::nullopt;
  freshSelection_ = suggested ? SampleRange{suggested->lower, suggested->upper} : SampleRange{0, count};
  hear(fresh_, freshSelection_, freshVoice_, true);
  return {};
}

void WordEditSheet::hear(SampleBuffer samples, SampleRange range, std::optional<SampleRange> voice, bool fresh) {
  if (!inputs_.environment.hear || !samples) return;
  const auto count = static_cast<std::int64_t>(samples->size());
  const auto lo = clampTo(range.lower, 0, count), hi = clampTo(range.upper, 0, count);
  auto end = hi;
  if (voice) end = clampTo(voice->upper, lo, hi);
  std::vector<float> clip(samples->begin() + lo, samples->begin() + std::max(lo, hi));
  inputs_.environment.hear(std::move(clip), [this, alive = alive_, samples, lo, hi, end, fresh](std::optional<HeardText> text) {
    if (!*alive || !text) return;  // no result: the heard words keep their value
    auto heard = place(text->words, lo, hi, end);
    // A new take's words belong to the take they were heard in.
    if (fresh) {
      if (fresh_ != samples) return;
      freshHeard_ = std::move(heard);
    } else {
      if (current_ != samples) return;
      currentHeard_ = std::move(heard);
    }
    rebuild();
  });
}

void WordEditSheet::commitCurrent(SampleRange range) {
  if (!currentTake_) return;
  auto take = *currentTake_;
  take.start = range.lower;
  take.end = range.upper;
  (void)voice_.keep(inputs_.word, take);  // a failure leaves the editor's selection as it is
  currentTake_ = take;
  currentSelection_ = range;
  hear(current_, range, currentVoice_, false);
}

void WordEditSheet::useNew() {
  if (!fresh_) return;
  const auto now = inputs_.environment.now ? inputs_.environment.now() : std::chrono::system_clock::now();
  const auto id = WordTake::idAt(now);
  const auto file = WordTake::fileName(id);
  const auto folder = voice_.dir(inputs_.word);
  if (auto made = platform::makePrivateFolder(folder); !made) {
    problem_ = "Could not create " + folder.string() + ": " + made.error().code.message();
    rebuild();
    return;
  }
  if (auto written = VocabularyVoice::writeWAV(*fresh_, folder / file); !written) {
    problem_ = written.error().description();
    rebuild();
    return;
  }
  WordTake take{.id = id, .source = WordTake::Source::recorded, .file = file, .start = freshSelection_.lower,
                .end = freshSelection_.upper, .made = now};
  if (auto kept = voice_.keep(inputs_.word, take); !kept) {
    problem_ = kept.error().description();
    rebuild();
    return;
  }
  if (inputs_.environment.log) inputs_.environment.log("VOCAB-VOICE: new take in use for " + voice_.shown(inputs_.word));
  fresh_.reset();
  freshHeard_.clear();
  inputs_.model.reload();
  load();
  rebuild();
}

bool WordEditSheet::offersRivodArizo() const {
  return inputs_.model.modelEnabled() && !inputs_.model.sample().empty() &&
         (!currentTake_ || currentTake_->source == WordTake::Source::recorded);
}

void WordEditSheet::useRivodArizo() {
  if (inputs_.model.modelEnabled() && !inputs_.model.sample().empty() && inputs_.model.job())
    inputs_.model.job()->start({inputs_.word}, {inputs_.word});
  close();
}

void WordEditSheet::removeWord() {
  if (inputs_.environment.log) inputs_.environment.log("VOCAB: removed " + voice_.shown(inputs_.word) + " from its sheet");
  confirmingRemove_ = false;
  inputs_.model.removeWords({inputs_.word});  // removes and reloads
  close();
}

void WordEditSheet::close() {
  if (closed_) return;
  closed_ = true;
  recorder_->finish();
  if (inputs_.environment.player) inputs_.environment.player->stop();
  if (inputs_.done) inputs_.done();
}

void WordEditSheet::recorderChanged() {
  if (level_) level_->set(recorder_->level(), recorder_->peak());
  showRecordingProgress();
  const bool ended = recorder_->speechEnded() && !sawSpeechEnded_;
  const bool stalled = recorder_->stalled() && !sawStalled_;
  sawSpeechEnded_ = recorder_->speechEnded();
  sawStalled_ = recorder_->stalled();
  if ((ended || stalled) && recorder_->isRecording()) {
    stop();
    return;
  }
  if (recorder_->isRecording() != sawRecording_) rebuild();
}

void WordEditSheet::showRecordingProgress() {
  if (recordingTime_ == nullptr) return;
  const auto seconds = static_cast<long>(static_cast<double>(recorder_->samples().size()) / sampleRate);
  recordingTime_->setText(QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0')));
  // A silent microphone never ends the take by itself: the line says what the recording waits for.
  waitingForSpeech_->setVisible(!recorder_->heardSpeech());
}

WordVoiceState WordEditSheet::state() const { return stateOf(voice_.voice(inputs_.word)); }

void WordEditSheet::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (event->key()) {
    case Qt::Key_Escape:
      if (confirmingRemove_) {
        confirmingRemove_ = false;
        rebuild();
      } else {
        close();
      }
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (confirmingRemove_) removeWord();
      else if (fresh_) useNew();
      else close();
      return;
    case Qt::Key_R:
      if (plain && !confirmingRemove_) {
        recorder_->isRecording() ? stop() : record();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

void WordEditSheet::rebuild() {
  sawRecording_ = recorder_->isRecording();
  // A control pressed from the keyboard goes with the old content: the focus stays in the sheet,
  // whose keys (Return, Escape, R) then still work.
  const bool keepFocus = content_ && content_->isAncestorOf(QApplication::focusWidget());
  if (content_) {
    // The editor that reported a release may still be on the stack: it goes once its event ends.
    content_->hide();
    body_->removeWidget(content_);
    content_->deleteLater();
  }
  currentEditor_ = freshEditor_ = nullptr;
  level_ = nullptr;
  recordingTime_ = waitingForSpeech_ = nullptr;
  auto* content = new QWidget(this);
  content_ = content;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(spacing);

  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  header->addWidget(new AudioSourceIcon(state(), 16, content));
  auto* title = new QLabel(QString::fromStdString(inputs_.word), content);
  title->setObjectName("wordTitle");
  title->setFont(TamselFont::ctFont(26, 600));
  title->setTextFormat(Qt::PlainText);
  header->addWidget(title);
  header->addStretch();
  auto* help = new HelpButton(wordEditHelp, content);
  help->setObjectName("wordEditHelpButton");
  header->addWidget(help);
  stack->addLayout(header);

  const bool recording = recorder_->isRecording();
  if (current_) {
    ImprintEditor::Inputs editor{.samples = current_, .selection = currentSelection_, .voice = currentVoice_,
                                 .heard = currentHeard_, .url = currentFile_.value_or(std::filesystem::path()),
                                 .highlighted = false,
                                 .committed = [this](SampleRange range) { commitCurrent(range); },
                                 .selectionChanged = [this](SampleRange range) { currentSelection_ = range; },
                                 .minGap = minGap};
    currentEditor_ = new ImprintEditor(std::move(editor), inputs_.environment.player, content);
    currentEditor_->setObjectName("currentEditor");
    if (fresh_) {
      auto* faded = new QGraphicsOpacityEffect(currentEditor_);
      faded->setOpacity(freshOpacity);
      currentEditor_->setGraphicsEffect(faded);
    }
    stack->addWidget(currentEditor_);
  } else if (!fresh_ && !recording) {
    auto* placeholder = new DashedLine(content);
    placeholder->setObjectName("takePlaceholder");
    placeholder->setFixedHeight(placeholderHeight);
    stack->addWidget(placeholder);
  }
  if (recording) {
    auto* meter = new QWidget(content);
    meter->setObjectName("recordingLevel");
    meter->setAccessibleName("Recording");
    auto* around = new QVBoxLayout(meter);
    around->setContentsMargins(0, 30, 0, 22);
    around->setSpacing(8);
    level_ = new CapsuleLevel(Ov::ink(0.08), Ov::accent(), meter);
    level_->set(recorder_->level(), recorder_->peak());
    around->addWidget(level_);
    auto* progress = new QHBoxLayout;
    progress->setSpacing(8);
    recordingTime_ = new QLabel(meter);
    recordingTime_->setObjectName("recordingTime");
    recordingTime_->setFont(TamselFont::ctFont(12, 500));
    progress->addWidget(recordingTime_);
    waitingForSpeech_ = new QLabel(QStringLiteral("Waiting for speech\u2026"), meter);
    waitingForSpeech_->setObjectName("waitingForSpeech");
    waitingForSpeech_->setFont(TamselFont::ctFont(12, 400));
    QPalette quiet = waitingForSpeech_->palette();
    quiet.setColor(QPalette::WindowText, Ov::secondary().resolve(*this));
    waitingForSpeech_->setPalette(quiet);
    progress->addWidget(waitingForSpeech_);
    progress->addStretch();
    around->addLayout(progress);
    stack->addWidget(meter);
    showRecordingProgress();
  }
  if (fresh_) {
    ImprintEditor::Inputs editor{.samples = fresh_, .selection = freshSelection_, .voice = freshVoice_, .heard = freshHeard_,
                                 .url = freshURL_.value_or(std::filesystem::path()), .highlighted = true,
                                 .committed = [this](SampleRange range) {
                                   freshSelection_ = range;
                                   hear(fresh_, range, freshVoice_, true);
                                 },
                                 .selectionChanged = [this](SampleRange range) { freshSelection_ = range; },
                                 .minGap = minGap};
    freshEditor_ = new ImprintEditor(std::move(editor), inputs_.environment.player, content);
    freshEditor_->setObjectName("freshEditor");
    stack->addWidget(freshEditor_);
  }
  if (problem_) {
    auto* line = new QLabel(QString::fromStdString(*problem_), content);
    line->setObjectName("problemLine");
    line->setWordWrap(true);
    line->setFont(TamselFont::ctFont(12, 400));
    line->setStyleSheet(QStringLiteral("color: %1;").arg(TamselTheme::danger().resolve(*this).name()));
    stack->addWidget(line);
  }
  stack->addWidget(buttonRow());
  body_->addWidget(content);
  // Wrapped texts need their height at the sheet's fixed width.
  if (const int height = content->heightForWidth(width - 2 * padding); height > 0) content->setMinimumHeight(height);
  adjustSize();
  if (keepFocus) setFocus(Qt::OtherFocusReason);
}

QWidget* WordEditSheet::buttonRow() {
  auto* row = new QWidget(content_);
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(10);
  const bool recording = recorder_->isRecording();
  if (confirmingRemove_) {
    auto* question = new QLabel(QStringLiteral("Remove %1?").arg(QString::fromStdString(inputs_.word)), row);
    question->setObjectName("removeQuestion");
    question->setFont(TamselFont::ctFont(14, 500));
    buttons->addWidget(question);
    buttons->addStretch();
    auto* remove = keyedSheetButton("Remove", helpKeycap("↩", "Return"), "removeButton", row);
    remove->setStyleSheet(QStringLiteral("color: %1;").arg(TamselTheme::danger().resolve(*this).name()));
    QObject::connect(remove, &QPushButton::clicked, this, [this] { removeWord(); });
    buttons->addWidget(remove);
    auto* keep = keyedSheetButton("Keep", helpKeycap(std::string(common::LinuxKeys::escape), "Escape"), "keepButton", row);
    QObject::connect(keep, &QPushButton::clicked, this, [this] {
      confirmingRemove_ = false;
      rebuild();
    });
    buttons->addWidget(keep);
  } else if (!fresh_) {
    auto* remove = sheetButton("Remove Word…", "removeWordButton", row);
    remove->setFlat(true);
    remove->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(TamselTheme::danger().resolve(*this).name()));
    remove->setEnabled(!recording);
    QObject::connect(remove, &QPushButton::clicked, this, [this] {
      confirmingRemove_ = true;
      rebuild();
    });
    buttons->addWidget(remove);
    buttons->addSpacing(18);
    if (recording) {
      auto* stop = sheetButton("Stop", "stopButton", row);
      stop->setToolTip("Stop (R)");
      QObject::connect(stop, &QPushButton::clicked, this, [this] { this->stop(); });
      buttons->addWidget(stop);
    } else {
      auto* record = sheetButton("Record", "recordButton", row);
      record->setToolTip("Record (R)");
      QObject::connect(record, &QPushButton::clicked, this, [this] { this->record(); });
      buttons->addWidget(record);
    }
    if (offersRivodArizo()) {
      auto* clone = sheetButton("Speak it", "speakItButton", row);
      clone->setFlat(true);
      clone->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Ov::accentDeep().resolve(*this).name()));
      QObject::connect(clone, &QPushButton::clicked, this, [this] { useRivodArizo(); });
      buttons->addWidget(clone);
    }
    buttons->addStretch();
    auto* done = sheetButton("Done", "doneButton", row);
    done->setToolTip("Done (↩)");
    QObject::connect(done, &QPushButton::clicked, this, [this] { close(); });
    buttons->addWidget(done);
  } else {
    buttons->addStretch();
    auto* use = sheetButton("Use New", "useNewButton", row);
    use->setToolTip("Use new (↩)");
    use->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 5px; padding: 4px 12px; }")
                           .arg(Ov::accent().resolve(*this).name(), Ov::onAccent().resolve(*this).name()));
    QObject::connect(use, &QPushButton::clicked, this, [this] { useNew(); });
    buttons->addWidget(use);
  }
  return row;
}

}  // namespace tamsel::app::vocabulary
