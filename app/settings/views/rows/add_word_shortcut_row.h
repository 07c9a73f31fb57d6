#pragma once
// Two rows that edit settings shared with the input method:
// - AddWordShortcutRow: shows the add-to-vocabulary shortcut as a keycap, records a new one ("Change…":
//   every key press and release of the application goes to it; the modifiers are taken as they are
//   held, shown as "Ctrl+Alt+…", and the first other key pressed with Ctrl, Alt or Super completes the
//   shortcut; a modifier alone never does; Escape or "Cancel" gives up) or turns it off. It shows its
//   own copy, read once when made.
// - CommitOnlyAppsField: the comma-separated ids of the applications that get no provisional text,
//   stored on Return and when the row goes.
// Main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/capture/vocabulary_shortcut.h"
#include "platform/defaults/user_defaults.h"
#include "platform/event_tap/key_names.h"

class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace tamsel::app {

class AddWordShortcutRow : public QWidget {
 public:
  static constexpr std::uint16_t escapeKeyCode = 53;
  // The event flags of the modifiers a shortcut keeps.
  static constexpr std::uint64_t shift = 0x20000, control = 0x40000, option = 0x80000, command = 0x100000;

  struct Services {
    platform::UserDefaults* suite;  // the app-group suite; none stores nothing
    const platform::event_tap::KeyNames& names;
    // The tap's key code of a key press of this application; none for a key the desktop cannot name.
    std::function<std::optional<std::uint16_t>(const QKeyEvent&)> keyCode;
  };
  // The tap's key code of a key press on X11, whose events carry their keysym.
  static std::optional<std::uint16_t> x11KeyCode(const QKeyEvent& event);

  explicit AddWordShortcutRow(Services services, QWidget* parent = nullptr);
  ~AddWordShortcutRow() override;

  const std::optional<capture::VocabularyShortcut>& shortcut() const { return shortcut_; }
  bool recording() const { return recording_; }
  // The modifiers held while recording (event flags), as the last key event left them.
  std::uint64_t heldModifiers() const { return held_; }
  void start();
  void stop();
  void turnOff();
  // The recording handler: true when the press was consumed (every press while recording).
  bool record(std::uint16_t keyCode, std::uint64_t flags);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void refresh();
  bool recordEvent(const QKeyEvent& event);

  Services s_;
  std::optional<capture::VocabularyShortcut> shortcut_;
  bool recording_ = false;
  std::uint64_t held_ = 0;
  bool monitoring_ = false;
  QWidget* status_ = nullptr;
  QPushButton* change_ = nullptr;
  QPushButton* turnOff_ = nullptr;
};

class CommitOnlyAppsField : public QWidget {
 public:
  // The pieces between commas, trimmed of spaces and tabs, empty ones dropped, otherwise unchanged.
  static std::vector<std::string> parse(const std::string& text);

  explicit CommitOnlyAppsField(platform::UserDefaults* suite, QWidget* parent = nullptr);
  ~CommitOnlyAppsField() override;
  void save();
  QLineEdit& field() const { return *field_; }

 private:
  platform::UserDefaults* suite_;
  QLineEdit* field_ = nullptr;
};

}  // namespace tamsel::app
