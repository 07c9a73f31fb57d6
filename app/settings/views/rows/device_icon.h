#pragma once
// DeviceIcon: the small icon of an input device in the microphone rows (on its tile in MicrophoneRow): the "focusrite" image for a
// device whose manufacturer contains "Focusrite" (case-sensitive), else the symbol iconName gives,
// else nothing. It sets no size or colour of its own: it draws a square as tall as its font's line in
// its palette's text colour, the image hierarchically (the body's fill fainter than its outline).
#include <optional>
#include <string>
#include <variant>

#include <QWidget>

#include "app/capture/input_device_list.h"

namespace tamsel::app {

class DeviceIcon : public QWidget {
 public:
  static constexpr const char* focusriteImage = "focusrite";
  struct Image {
    std::string name;  // an image of the application's own
    bool operator==(const Image&) const = default;
  };
  struct Symbol {
    std::string name;  // a system symbol
    bool operator==(const Symbol&) const = default;
  };
  using Shown = std::variant<std::monostate, Image, Symbol>;

  static Shown shown(const capture::InputDeviceInfo& device);

  explicit DeviceIcon(const capture::InputDeviceInfo& device, QWidget* parent = nullptr);
  const Shown& content() const { return shown_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Shown shown_;
};

}  // namespace tamsel::app
