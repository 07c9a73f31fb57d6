#pragma once
// FloatingPanel: a frameless top-level that floats above every window. Two forms:
// - caretSide: shown without activating and never taking focus (the pills and notes beside the caret,
//   which must leave the keyboard with the field being typed into);
// - keyTaking: made the active window when shown, so that Escape and other keys reach it (the
//   menu-bar panel under the tray item).
// Neither counts as an ordinary window (isOrdinaryWindow).
#include <functional>

#include <QWidget>

namespace tamsel::platform::ui {

class FloatingPanel : public QWidget {
 public:
  enum class Kind { caretSide, keyTaking };

  explicit FloatingPanel(Kind kind, QWidget* parent = nullptr);
  Kind kind() const { return kind_; }

  // Shows the panel: a keyTaking one is raised and activated, a caretSide one only shown.
  void present();
  // A keyTaking panel losing activation (a click in another application or window).
  std::function<void()> onDeactivated;
  // Each key press the panel's widgets leave unhandled, before the default handling; true consumes it.
  std::function<bool(QKeyEvent&)> onKey;

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Kind kind_;
};

// A top-level Qt::Window that is not a FloatingPanel (not a dialog, sheet, popup or tool): what the
// application counts as its own windows, the main and the settings window.
bool isOrdinaryWindow(const QWidget& widget);
// Whether any ordinary window of the application is visible.
bool anyOrdinaryWindowVisible();

}  // namespace tamsel::platform::ui
