#pragma once
// The rows of the audio section's microphone lists:
// - MicrophoneRow: one microphone, in the priority list or the retired one: its priority number (a
//   check box while the pointer is over it or anything is checked), the device tile, its name (semibold
//   while in use) with a tag, the manufacturer with "In use" or "Not connected", the input button of a
//   multi-channel device and the keep-open bolt. The whole row drags its UID as plain text and takes
//   drops (MicrophoneDrop; each drop on a row logs its timing). A retired row has no number, check
//   box, input button or bolt. A retired or unconnected row shows its name in the secondary ink and
//   its tile faded.
// - GraveyardDropRow: the dashed area that retires a dropped microphone, shown while none is retired.
// The rows own nothing: after any change the audio section builds them again. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/capture/input_device_list.h"
#include "platform/async/main_queue.h"
#include "platform/os/clock.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;

namespace tamsel::app {

class AppState;
class MicrophoneSelection;

struct MicrophoneRowContext {
  AppState& appState;
  MicrophoneSelection& selection;
  platform::MainQueue& main;
  platform::Clock& clock;  // the drop timing
  std::function<void(std::string_view)> textLog;
  // The device's input channels (the device catalog's entry; 0 without one).
  std::function<int(const std::string& uid)> channels;
  // Presents the input chooser for a multi-channel device; none presents nothing.
  std::function<void(QWidget& row, const capture::InputDeviceInfo& device, int channels)> chooseInput = {};
};

class MicrophoneRow : public QWidget {
 public:
  static constexpr const char* mimeType = "text/plain";

  // The short label after the name: "Continuity", "Virtual", "Bluetooth" or none.
  static std::optional<std::string> tag(const capture::InputDeviceInfo& device);

  MicrophoneRow(MicrophoneRowContext context, capture::InputDeviceInfo device, bool isOnline, int index, bool retired,
                QWidget* parent = nullptr);
  ~MicrophoneRow() override;

  const capture::InputDeviceInfo& device() const { return device_; }
  bool retired() const { return retired_; }
  bool keepsOpen() const;
  bool dropTarget() const { return dropTarget_; }
  // What the number box shows: the number, a check box, or nothing (retired).
  enum class NumberBox { number, unchecked, checked, empty };
  NumberBox numberBox() const;
  QPushButton* inputButton() const { return input_; }
  QToolButton* boltButton() const { return bolt_; }
  QAbstractButton* numberButton() const { return number_; }
  void setHoveringNumber(bool hovering);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshNumber();

  MicrophoneRowContext context_;
  capture::InputDeviceInfo device_;
  bool isOnline_;
  int index_;
  bool retired_;
  bool dropTarget_ = false;
  bool hoveringNumber_ = false;
  QPoint pressedAt_;
  QAbstractButton* number_ = nullptr;
  QPushButton* input_ = nullptr;
  QToolButton* bolt_ = nullptr;
  std::uint64_t selectionObserver_ = 0;
};

class GraveyardDropRow : public QWidget {
 public:
  static constexpr const char* text = "Drop a microphone here to retire it";
  GraveyardDropRow(AppState& appState, MicrophoneSelection& selection, QWidget* parent = nullptr);
  bool targeted() const { return targeted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void setTargeted(bool targeted);
  AppState& appState_;
  MicrophoneSelection& selection_;
  bool targeted_ = false;
  QLabel* arrow_ = nullptr;
  QLabel* label_ = nullptr;
};

}  // namespace tamsel::app
