#include "app/vocabulary/views/voice_sample_sheet.h"

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/palette.h"
#include "app/vocabulary/views/capsule_level.h"
#include "app/vocabulary/views/keyed_label.h"
#include "app/vocabulary/voice/private_take_file.h"
#include "app/vocabulary/voice/views/clip_waveform.h"
#include "platform/os/user_folders.h"
#include "platform/ui/window_helpers.h"
#include "common/linux_keys.h"

namespace tamsel::app::vocabulary {

using views::TamselFont;
using views::TamselTheme;

namespace {

QString css(const platform::ui::DynamicColor& colour, const QWidget& widget) {
  return colour.resolve(widget).name(QColor::HexArgb);
}

QLabel* caption(const QString& text, const char* name, QWidget* parent, const QString& colour) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  label->setFont(TamselFont::ctFont(11, 400));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
  return label;
}

// Clicks on a widget run an action (the take's waveform plays it).
class ClickFilter : public QObject {
 public:
  ClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonRelease) action_();
    return false;
  }

 private:
  std::function<void()> action_;
};

std::filesystem::path takeLocation(const std::optional<std::filesystem::path>& folder) {
  if (folder) return *folder / voiceSampleTakeName;
  auto runtime = platform::userRuntimeFolder();
  return (runtime ? *runtime : std::filesystem::path()) / voiceSampleTakeName;
}

}  // namespace

VoiceSampleSheet::VoiceSampleSheet(Inputs inputs, QWidget* parent)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      recorder_(VoiceSampleRecorder::make(inputs_.environment.recorder)),
      takeURL_(takeLocation(inputs_.environment.temporaryFolder)) {
  setObjectName("voiceSampleSheet");
  setFixedWidth(width);
  // It takes the keys its controls pass on; Tab goes past it to them, since it draws no ring.
  setFocusPolicy(Qt::ClickFocus);
  body_ = new QVBoxLayout(this);
  body_->setContentsMargins(padding, padding, padding, padding);
  recorderListener_ = recorder_->addListener([this] { recorderChanged(); });
  if (inputs_.environment.player)
    playerListener_ = inputs_.environment.player->addListener([this] {
      if (promptLabel_ && take_ && heard_) promptLabel_->setText(promptHTML());
    });
  // On appear.
  if (inputs_.environment.appState) inputs_.environment.appState->setVoiceRecordingOpen(true);
  listen();
}

VoiceSampleSheet::~VoiceSampleSheet() {
  *alive_ = false;
  if (inputs_.environment.player) inputs_.environment.player->removeListener(playerListener_);
  recorder_->removeListener(recorderListener_);
  recorder_->finish();
  if (inputs_.environment.appState) inputs_.environment.appState->setVoiceRecordingOpen(false);
}

void VoiceSampleSheet::listen() {
  recorder_->setEndSilence(std::nullopt);
  take_.reset();
  ++takeNumber_;
  heard_.reset();
  setHeardWords({});
  problem_.reset();
  sawStalled_ = false;
  if (auto started = recorder_->start(false); !started) problem_ = describe(started.error());
  rebuild();
}

void VoiceSampleSheet::stop() {
  auto samples = recorder_->finish();
  if (static_cast<std::int64_t>(samples.size()) <= shortestTake) {
    problem_ = tooShort;
    rebuild();
    return;
  }
  auto cleaned = VocabularyVoice::clean(samples);
  if (auto written = writePrivateTake(cleaned, voiceSampleTakeName, inputs_.environment.temporaryFolder); !written) {
    problem_ = written.error().description();
    rebuild();
    return;
  } else {
    takeURL_ = *written;
  }
  take_ = cleaned;
  const auto number = ++takeNumber_;
  // The check: what the engine hears, then the take plays while its words light up.
  auto checked = [this, alive = alive_, number](std::optional<HeardText> text) {
    if (!*alive || number != takeNumber_) return;  // a later take or Try again: not this one's words
    setHeardWords(text ? text->words : std::vector<TimedHeardWord>{});
    heard_ = text ? text->text : std::string();
    if (inputs_.environment.player) inputs_.environment.player->play(takeURL_);
    rebuild();
  };
  const bool hearing = inputs_.environment.hear && inputs_.environment.hear(cleaned, checked);
  if (!hearing) checked(std::nullopt);
  else rebuild();
}

void VoiceSampleSheet::setHeardWords(std::vector<TimedHeardWord> words) {
  heardWords_ = std::move(words);
  // Worked out once per hearing: the prompt's colours are redrawn on every frame of the playback.
  alignment_ = align(promptWords(prompt_), heardWords_);
  covered_ = coveredSentences(prompt_, alignment_);
}

bool VoiceSampleSheet::acceptable() const {
  return take_ && heard_ && covered() == static_cast<int>(prompt_.sentences.size());
}

bool VoiceSampleSheet::sampleExists() const {
  const auto& root = inputs_.voice.root();
  return std::filesystem::exists(root / "voice-sample.wav") && readVoiceSample(root).has_value();
}

void VoiceSampleSheet::accept() {
  if (!acceptable()) return;
  if (sampleExists()) {
    confirmReplace_ = true;
    platform::ui::confirm(this,
                          {.title = "Replace your seed imprint?",
                           .message = "New voice clones are made from this one. The clones you have keep working; nothing "
                                      "is regenerated unless you ask.",
                           .confirmTitle = "Replace seed imprint",
                           .cancelTitle = "Cancel"},
                          [this, alive = alive_](bool replace) {
                            if (!*alive) return;
                            confirmReplace_ = false;
                            if (replace && take_) save();
                          });
    return;
  }
  save();
}

void VoiceSampleSheet::save() {
  if (!take_ || !acceptable()) return;
  const auto now = inputs_.environment.now ? inputs_.environment.now() : std::chrono::system_clock::now();
  if (auto saved = inputs_.voice.recordVoiceSample(*take_, prompt_, now); !saved) {
    problem_ = saved.error().description();
    rebuild();
    return;
  }
  recorder_->finish();
  if (inputs_.done) inputs_.done(true);
}

void VoiceSampleSheet::cancel() {
  recorder_->finish();
  if (inputs_.done) inputs_.done(false);
}

void VoiceSampleSheet::chooseDevice(const std::string& uid) {
  auto* state = inputs_.environment.appState;
  if (!state) return;
  state->selectInputDevice(uid);
  const auto choice = ++deviceChoice_;
  auto& clock = inputs_.environment.recorder.clock;
  clock.wakeAt(clock.now() + relistenAfter, [this, alive = alive_, choice, main = inputs_.environment.recorder.main] {
    main.post([this, alive, choice] {
      if (!*alive || choice != deviceChoice_) return;
      if (!recorder_->isRecording()) listen();
    });
  });
}

void VoiceSampleSheet::recorderChanged() {
  if (level_) level_->set(recorder_->level(), recorder_->peak());
  const bool stalled = recorder_->stalled() && !sawStalled_;
  sawStalled_ = recorder_->stalled();
  if (stalled) {
    if (recorder_->isRecording()) {
      stop();
      problem_ = stalledRecording;
    } else {
      problem_ = stalledListening;
      recorder_->finish();
    }
    rebuild();
    return;
  }
  if (recorder_->isListening() != sawListening_ || recorder_->isRecording() != sawRecording_) rebuild();
  else if (levelText_) levelText_->setText(levelLine());  // the line follows the peak ("· too loud")
}

QString VoiceSampleSheet::levelLine() const {
  const QString name = QString::fromStdString(recorder_->inputName()).toHtmlEscaped();
  const QString danger = css(TamselTheme::danger(), *this);
  QString text = recorder_->isRecording() ? QStringLiteral("<span style=\"color:%1\">●</span> Recording from %2").arg(danger, name)
                                          : QStringLiteral("Listening to %1: say something to check the level").arg(name);
  if (recorder_->peak() > CapsuleLevel::loudPeak) text += QStringLiteral(" <span style=\"color:%1\">· too loud</span>").arg(danger);
  return text;
}

void VoiceSampleSheet::keyPressEvent(QKeyEvent* event) {
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  switch (event->key()) {
    case Qt::Key_Escape:
      cancel();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (recorder_->isRecording()) stop();
      else if (take_) accept();
      else if (recorder_->isListening()) {
        recorder_->record();
        rebuild();
      }
      return;
    case Qt::Key_R:
      if (plain && take_ && !recorder_->isRecording()) {
        listen();
        return;
      }
      break;
    default:
      break;
  }
  QWidget::keyPressEvent(event);
}

QString VoiceSampleSheet::promptHTML() const {
  const bool coloured = take_ && heard_;
  const auto aligned = coloured ? alignment() : PromptAlignment{};
  std::set<int> lit;
  if (coloured) {
    std::optional<double> position;
    if (inputs_.environment.player)
      if (auto fraction = inputs_.environment.player->progress(takeURL_))
        position = static_cast<double>(take_->size()) * *fraction / sampleRate;
    lit = litPromptWords(aligned, position);
  }
  QStringList lines;
  int index = 0;
  for (const auto& sentence : prompt_.sentences) {
    QStringList words;
    for (const auto& piece : QString::fromStdString(sentence).split(' ', Qt::SkipEmptyParts)) {
      const auto text = piece.toHtmlEscaped();
      if (!coloured) {
        words << text;
      } else if (aligned.missed.contains(index)) {
        words << QStringLiteral("<span style=\"color:%1; text-decoration:underline\">%2</span>")
                     .arg(TamselTheme::danger().resolve(*this).name(), text);
      } else {
        // Words not yet played back in the tertiary ink: quieter, but read (a faded grey stood at 2:1).
        const auto colour = css(lit.contains(index) ? TamselTheme::text() : TamselTheme::text3(), *this);
        words << QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, text);
      }
      ++index;
    }
    lines << words.join(' ');
  }
  return lines.join("<br>");
}

void VoiceSampleSheet::rebuild() {
  sawListening_ = recorder_->isListening();
  sawRecording_ = recorder_->isRecording();
  // A control pressed from the keyboard goes with the old content: the focus stays in the sheet,
  // whose keys (Return, Escape, R) then still work.
  const bool keepFocus = content_ && content_->isAncestorOf(QApplication::focusWidget());
  if (content_) {
    content_->hide();
    body_->removeWidget(content_);
    content_->deleteLater();
  }
  promptLabel_ = nullptr;
  level_ = nullptr;
  levelText_ = nullptr;
  auto* content = new QWidget(this);
  content_ = content;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(spacing);
  const QString secondary = css(TamselTheme::text2(), *this), danger = css(TamselTheme::danger(), *this);

  auto* title = new QLabel("Seed imprint", content);
  title->setObjectName("sheetTitle");
  title->setFont(TamselFont::ctFont(13, 600));
  stack->addWidget(title);
  stack->addWidget(caption(take_ ? "Your take" : "Read these at your usual pace, then press Stop.", "sheetCaption", content,
                           secondary));
  promptLabel_ = new QLabel(content);
  promptLabel_->setObjectName("promptText");
  promptLabel_->setWordWrap(true);
  promptLabel_->setTextFormat(Qt::RichText);
  promptLabel_->setFont(TamselFont::ctFont(15, 400));
  promptLabel_->setText(promptHTML());
  stack->addWidget(promptLabel_);
  stack->addWidget(levelArea(content));

  const bool recording = recorder_->isRecording();
  if (!take_ && !recording && inputs_.environment.appState) {
    auto* picker = new QComboBox(content);
    picker->setObjectName("microphonePicker");
    picker->setToolTip("The microphone dictation uses");
    picker->setAccessibleName("Microphone");
    const auto devices = inputs_.environment.appState->mainListDevices();
    const auto active = inputs_.environment.appState->activeInputDeviceUID();
    for (const auto& device : devices) picker->addItem(QString::fromStdString(device.name), QString::fromStdString(device.uid));
    picker->setCurrentIndex(active ? picker->findData(QString::fromStdString(*active)) : -1);
    QObject::connect(picker, &QComboBox::activated, this, [this, picker](int index) {
      chooseDevice(picker->itemData(index).toString().toStdString());
    });
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Microphone", content));
    row->addWidget(picker, 1);
    stack->addLayout(row);
  }
  if (take_ && !recording) stack->addWidget(heardLine(content));
  if (problem_) stack->addWidget(caption(QString::fromStdString(*problem_), "problemLine", content, danger));
  stack->addWidget(buttonRow(content));
  body_->addWidget(content);
  // Wrapped texts need their height at the sheet's fixed width.
  if (const int height = content->heightForWidth(width - 2 * padding); height > 0) content->setMinimumHeight(height);
  adjustSize();
  if (keepFocus) setFocus(Qt::OtherFocusReason);
}

QWidget* VoiceSampleSheet::levelArea(QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setObjectName("levelArea");
  area->setFixedHeight(areaHeight);
  auto* stack = new QVBoxLayout(area);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  if (take_ && !recorder_->isRecording()) {
    auto* waveform = new ClipWaveform(inputs_.environment.player, area);
    waveform->setObjectName("takeWaveform");
    waveform->setSamples(std::make_shared<const std::vector<float>>(*take_));
    waveform->setColor(TamselTheme::accent());
    waveform->setUrl(takeURL_);
    waveform->setToolTip("Click to play");
    waveform->installEventFilter(new ClickFilter(waveform, [this] {
      if (inputs_.environment.player) inputs_.environment.player->play(takeURL_);
    }));
    stack->addWidget(waveform);
  } else if (recorder_->isListening()) {
    level_ = new CapsuleLevel(TamselTheme::hairline(), TamselTheme::accent(), area);
    level_->setObjectName("levelMeter");
    level_->set(recorder_->level(), recorder_->peak());
    stack->addWidget(level_);
    levelText_ = new QLabel(levelLine(), area);
    levelText_->setObjectName("levelText");
    levelText_->setTextFormat(Qt::RichText);
    levelText_->setFont(TamselFont::ctFont(11, 400));
    levelText_->setStyleSheet(QStringLiteral("color: %1;").arg(css(TamselTheme::text2(), *this)));
    stack->addWidget(levelText_);
    stack->addStretch();
  }
  return area;
}

QWidget* VoiceSampleSheet::heardLine(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName("heardLine");
  auto* stack = new QVBoxLayout(line);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(4);
  const QString secondary = css(TamselTheme::text2(), *this);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(caption("Tamsel heard", "heardLabel", line, secondary), 0, Qt::AlignTop);
  if (!heard_) {
    auto* spinner = new QProgressBar(line);
    spinner->setObjectName("checkingSpinner");
    spinner->setRange(0, 0);
    spinner->setFixedSize(40, 8);
    spinner->setTextVisible(false);
    row->addWidget(spinner);
    row->addWidget(caption("Checking…", "checking", line, secondary));
    row->addStretch();
    stack->addLayout(row);
    return line;
  }
  auto* text = new QLabel(heard_->empty() ? QStringLiteral("nothing") : QStringLiteral("“%1”").arg(QString::fromStdString(*heard_)), line);
  text->setObjectName("heardText");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setFont(TamselFont::ctFont(12, 400));
  row->addWidget(text, 1);
  stack->addLayout(row);
  const auto aligned = alignment();
  auto* rate = caption(QString::fromStdString(wordErrorLine(aligned)), "errorRate", line,
                       aligned.errors() == 0 ? css(TamselTheme::okText(), *this) : secondary);
  rate->setFont(TamselFont::ctFont(11, 400));
  stack->addWidget(rate);
  const auto sentences = static_cast<int>(prompt_.sentences.size());
  if (const int heardSentences = covered(); heardSentences < sentences)
    stack->addWidget(caption(QStringLiteral("Tamsel heard %1 of %2 sentences. The seed imprint needs all of them: try again, and "
                                            "press Stop after the last one.")
                                 .arg(heardSentences)
                                 .arg(sentences),
                             "missedSentences", line, css(TamselTheme::danger(), *this)));
  return line;
}

QWidget* VoiceSampleSheet::buttonRow(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* buttons = new QHBoxLayout(row);
  buttons->setContentsMargins(0, 0, 0, 0);
  auto* cancel = keyedButton({"Cancel", std::nullopt, QString::fromLatin1(common::LinuxKeys::escape)}, "cancelButton", row);
  QObject::connect(cancel, &QPushButton::clicked, this, [this] { this->cancel(); });
  buttons->addWidget(cancel);
  buttons->addStretch();
  if (recorder_->isRecording()) {
    auto* stop = keyedButton({"Stop", "stop.fill", QStringLiteral("⏎")}, "stopButton", row);
    QObject::connect(stop, &QPushButton::clicked, this, [this] { this->stop(); });
    buttons->addWidget(stop);
  } else if (take_) {
    auto* again = keyedButton({"Try again", std::nullopt, QStringLiteral("R")}, "tryAgainButton", row);
    QObject::connect(again, &QPushButton::clicked, this, [this] { listen(); });
    buttons->addWidget(again);
    if (acceptable()) {
      auto* use = keyedButton({sampleExists() ? "Replace seed imprint" : "Use this take", std::nullopt, QStringLiteral("⏎")},
                              "acceptButton", row);
      QObject::connect(use, &QPushButton::clicked, this, [this] { accept(); });
      buttons->addWidget(use);
    }
  } else {
    auto* record = keyedButton({"Record", "record.circle", QStringLiteral("⏎")}, "recordButton", row);
    record->setEnabled(recorder_->isListening());
    QObject::connect(record, &QPushButton::clicked, this, [this] {
      recorder_->record();
      rebuild();
    });
    buttons->addWidget(record);
  }
  return row;
}

}  // namespace tamsel::app::vocabulary
