#include "app/settings/views/rows/add_word_shortcut_row.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/views/kit/setting_line.h"
#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/palette.h"
#include "common/commit_only_apps.h"
#include "platform/event_tap/x11_keys.h"

namespace tamsel::app {

namespace {

std::uint64_t flagsOf(Qt::KeyboardModifiers modifiers) {
  std::uint64_t flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= AddWordShortcutRow::shift;
  if (modifiers & Qt::ControlModifier) flags |= AddWordShortcutRow::control;
  if (modifiers & Qt::AltModifier) flags |= AddWordShortcutRow::option;
  if (modifiers & Qt::MetaModifier) flags |= AddWordShortcutRow::command;
  return flags;
}

// What a modifier key holds while it is down: none for a key that is no modifier. Caps Lock, Hyper
// and Num Lock are modifiers that a shortcut does not keep (0 beside true).
std::optional<std::uint64_t> modifierOfKey(int key) {
  switch (key) {
    case Qt::Key_Shift: return AddWordShortcutRow::shift;
    case Qt::Key_Control: return AddWordShortcutRow::control;
    case Qt::Key_Alt:
    case Qt::Key_AltGr: return AddWordShortcutRow::option;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R: return AddWordShortcutRow::command;
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return 0;
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::uint16_t> AddWordShortcutRow::x11KeyCode(const QKeyEvent& event) {
  const std::uint16_t code = platform::event_tap::x11::keyCodeOfKeySym(event.nativeVirtualKey());
  if (code == platform::event_tap::x11::unknownKeyCode) return std::nullopt;
  return code;
}

AddWordShortcutRow::AddWordShortcutRow(Services services, QWidget* parent)
    : QWidget(parent), s_(std::move(services)), shortcut_(capture::VocabularyShortcut::current(s_.suite)) {
  setObjectName("addWordShortcutRow");
  auto* accessory = new QWidget;
  auto* row = new QHBoxLayout(accessory);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  status_ = new QWidget(accessory);
  auto* statusLayout = new QHBoxLayout(status_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  row->addWidget(status_);
  change_ = new QPushButton(accessory);
  change_->setObjectName("changeShortcut");
  connect(change_, &QPushButton::clicked, this, [this] { recording_ ? stop() : start(); });
  row->addWidget(change_);
  turnOff_ = new QPushButton("Turn off", accessory);
  turnOff_->setObjectName("turnOffShortcut");
  connect(turnOff_, &QPushButton::clicked, this, [this] { turnOff(); });
  row->addWidget(turnOff_);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new views::SettingLine({.icon = "text.badge.plus", .title = "Add selection to vocabulary"},
                                                  accessory, this));
  refresh();
}

AddWordShortcutRow::~AddWordShortcutRow() { stop(); }

void AddWordShortcutRow::start() {
  recording_ = true;
  held_ = 0;
  if (!monitoring_) qApp->installEventFilter(this);
  monitoring_ = true;
  refresh();
}

void AddWordShortcutRow::stop() {
  const bool wasRecording = recording_;
  recording_ = false;
  held_ = 0;
  if (monitoring_ && qApp != nullptr) qApp->removeEventFilter(this);
  monitoring_ = false;
  // Only a change redraws: the row also stops as it is hidden or destroyed.
  if (wasRecording) refresh();
}

void AddWordShortcutRow::turnOff() {
  shortcut_.reset();
  capture::VocabularyShortcut::save(std::nullopt, s_.suite);
  refresh();
}

bool AddWordShortcutRow::record(std::uint16_t keyCode, std::uint64_t flags) {
  if (keyCode == escapeKeyCode) {
    stop();
    return true;
  }
  if ((flags & (control | option | command)) == 0) return true;  // Shift alone does not count
  shortcut_ = capture::VocabularyShortcut{keyCode, flags & (shift | control | option | command)};
  capture::VocabularyShortcut::save(shortcut_, s_.suite);
  stop();
  return true;
}

bool AddWordShortcutRow::eventFilter(QObject* watched, QEvent* event) {
  const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  if (!recording_ || !key) return QWidget::eventFilter(watched, event);
  // Consumed at its first delivery, so no view sees a key while recording.
  return recordEvent(static_cast<const QKeyEvent&>(*event));
}

bool AddWordShortcutRow::recordEvent(const QKeyEvent& event) {
  const bool press = event.type() == QEvent::KeyPress;
  // A modifier's own press and release only change what is held: the desktop reports them as keys
  // (with or without their own modifier set), where a shortcut is completed by another key.
  if (const auto own = modifierOfKey(event.key())) {
    const std::uint64_t reported = flagsOf(event.modifiers());
    const std::uint64_t held = press ? reported | *own : reported & ~*own;
    if (held != held_) {
      held_ = held;
      refresh();
    }
    return true;
  }
  if (!press) return true;
  if (event.key() == Qt::Key_Escape) return record(escapeKeyCode, flagsOf(event.modifiers()));
  const auto code = s_.keyCode ? s_.keyCode(event) : std::nullopt;
  if (!code) return true;
  return record(*code, flagsOf(event.modifiers()));
}

void AddWordShortcutRow::hideEvent(QHideEvent* event) {
  stop();
  QWidget::hideEvent(event);
}

void AddWordShortcutRow::refresh() {
  QLayout* statusLayout = status_->layout();
  while (QLayoutItem* item = statusLayout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (recording_) {
    // The modifiers held so far, as desktops' shortcut editors show them.
    const std::string held = capture::VocabularyShortcut::modifiersLabel(held_);
    auto* waiting = new QLabel(held.empty() ? QString("Press the new shortcut") : QString::fromStdString(held + "\u2026"), status_);
    waiting->setObjectName("shortcutWaiting");
    QFont small = waiting->font();
    small.setPointSizeF(12);
    waiting->setFont(small);
    QPalette palette = waiting->palette();
    palette.setColor(QPalette::WindowText, views::Ov::secondary().resolve(*this));
    waiting->setPalette(palette);
    statusLayout->addWidget(waiting);
  } else if (shortcut_) {
    const std::string label = shortcut_->label(s_.names);
    auto* cap = new views::InlineKeycapView(
        views::InlineKeycap{.glyph = {}, .systemImage = {}, .word = label, .name = label, .size = 12}, status_);
    cap->setObjectName("shortcutKeycap");
    statusLayout->addWidget(cap);
  }
  change_->setText(recording_ ? "Cancel" : "Change\u2026");
  turnOff_->setVisible(shortcut_.has_value() && !recording_);
}

std::vector<std::string> CommitOnlyAppsField::parse(const std::string& text) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string piece = text.substr(start, comma - start);
    const auto first = piece.find_first_not_of(" \t");
    if (first != std::string::npos) entries.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
    start = comma + 1;
  }
  return entries;
}

CommitOnlyAppsField::CommitOnlyAppsField(platform::UserDefaults* suite, QWidget* parent) : QWidget(parent), suite_(suite) {
  setObjectName("commitOnlyAppsField");
  field_ = new QLineEdit;
  field_->setObjectName("commitOnlyApps");
  field_->setPlaceholderText("Bundle ids");
  field_->setFixedWidth(260);
  std::string text;
  for (const auto& id : common::CommitOnlyApps::list(suite_)) text += (text.empty() ? "" : ", ") + id;
  field_->setText(QString::fromStdString(text));
  connect(field_, &QLineEdit::returnPressed, this, [this] { save(); });
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new views::SettingLine({.icon = "text.cursor", .title = "Apps without provisional text"},
                                                  field_, this));
}

CommitOnlyAppsField::~CommitOnlyAppsField() { save(); }

void CommitOnlyAppsField::save() {
  if (suite_ == nullptr) return;
  platform::DefaultsArray list;
  for (auto& entry : parse(field_->text().toStdString())) list.emplace_back(std::move(entry));
  (void)suite_->set(std::move(list), common::CommitOnlyApps::key);
}

}  // namespace tamsel::app
