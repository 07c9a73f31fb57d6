#pragma once
// LayerShell: a Wayland client of our own (a connection beside Qt's, or none when Qt runs on
// another platform) for the panels a Wayland compositor otherwise places where it likes: surfaces
// on its overlay layer (zwlr_layer_shell_v1: wlroots compositors, KDE Plasma), above every window,
// full-screen ones too, at a point of the compositor's space, never taking the keyboard focus and
// letting clicks through. Each frame is painted with QPainter into a shared-memory buffer (wl_shm,
// ARGB8888 premultiplied) at the output's scale. The outputs come with their logical place and size
// (xdg-output where the compositor has it, else the mode over the scale). GNOME has no layer shell:
// connect() refuses there, and such a desktop shows no caret-side pill.
//
// Main thread: the connection's events are read by a socket notifier on Qt's event loop.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tamsel::platform::ui {

struct LayerShellOutput {
  std::string name;  // "HEADLESS-1", "DP-2"; empty where the compositor names none
  QRect geometry;    // logical pixels of the compositor's space
  int scale = 1;     // buffer pixels per logical pixel
  bool operator==(const LayerShellOutput&) const = default;
};

class LayerShellSurface;

class LayerShell {
 public:
  struct Connection;

  // Connects to $WAYLAND_DISPLAY and reads its outputs; an error names what is missing ("no
  // Wayland display", "the compositor has no layer shell (zwlr_layer_shell_v1)").
  static std::expected<std::unique_ptr<LayerShell>, std::string> connect();
  ~LayerShell();
  LayerShell(const LayerShell&) = delete;
  LayerShell& operator=(const LayerShell&) = delete;

  // The outputs as last announced, in the compositor's order.
  std::vector<LayerShellOutput> outputs() const;
  // A surface of this connection; `nameSpace` tells the compositor what it is ("tamsel-indicator").
  std::unique_ptr<LayerShellSurface> makeSurface(std::string nameSpace);

 private:
  explicit LayerShell(std::shared_ptr<Connection> connection);
  std::shared_ptr<Connection> connection_;
};

class LayerShellSurface {
 public:
  struct State;
  explicit LayerShellSurface(std::shared_ptr<State> state);
  ~LayerShellSurface();
  LayerShellSurface(const LayerShellSurface&) = delete;
  LayerShellSurface& operator=(const LayerShellSurface&) = delete;

  // Shows the surface (or moves it) with its top-left corner at `topLeft` of the compositor's
  // space, `size` logical pixels, on the output that holds its centre (the first where none does),
  // and paints a new frame with `paint` in logical pixels. A frame is skipped while the compositor
  // still holds every buffer; an error says why nothing could be shown (the connection is gone).
  std::expected<void, std::string> present(QPoint topLeft, QSize size, const std::function<void(QPainter&)>& paint);
  // Takes the surface off the screen; the next present() maps it anew.
  void hide();
  bool shown() const;
  // Where it is, as last presented.
  QRect geometry() const;

 private:
  std::shared_ptr<State> state_;
};

// Paints one frame into a shared-memory buffer's bytes: `pixels` buffer pixels, `stride` bytes a
// row, ARGB8888 premultiplied (wl_shm's, Qt's ARGB32_Premultiplied on a little-endian machine),
// cleared to transparent, `paint` drawing in logical pixels at `scale` buffer pixels each.
void paintShmBuffer(unsigned char* bytes, QSize pixels, int stride, int scale, const std::function<void(QPainter&)>& paint);

}  // namespace tamsel::platform::ui
