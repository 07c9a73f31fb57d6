#pragma once
// The field's geometry as AT-SPI gives it (through platform/accessibility; the simulated desktop's in
// tests): where the caret and the focused field of the target application are on screen, whether the
// caret lies in one of that application's on-screen windows, the character grid of a terminal-like
// field, and the frontmost application's selection with its rectangle.
//
// Callers are on the main thread. Reads of other processes may stall, so they run on the serial
// caret-read queue ("org.tamsel.ax-caret-read") while the caller's task awaits them; reads of this
// process run on the calling thread and only their on-screen test goes to the queue. The window
// cache belongs to the queue (no lock) and is refreshed when older than 0.2 s on the clock.
//
// Results are in the bottom-left space (origin at the primary screen's bottom-left corner, y up);
// the readers work in the Accessibility interface's top-left space and convert at the end.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/field/field_log.h"
#include "app/capture/field/frontmost_application.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/workspace.h"
#include "platform/async/async.h"
#include "platform/async/serial_queue.h"
#include "platform/os/clock.h"

namespace tamsel::app::field {

using platform::accessibility::Rect;

struct AXFieldGeometry {
  Rect caret;                  // zero or narrow width, one line high
  std::optional<Rect> outline;  // the field's frame grown; absent when not a text field or without a frame
  std::string role;             // "AXRole", "?" without one
  bool caretFromFrame = false;  // placed from the frame: blank text or no usable caret rectangle
  bool onScreen = false;        // the caret lies in one of the application's on-screen windows
  bool operator==(const AXFieldGeometry&) const = default;
};

// Horizontal quantities only, the same in both spaces.
struct AXMonospaceGrid {
  double cell = 0;        // width of one character cell
  double fieldMinX = 0;   // left edge of the first cell column inside the field
  double fieldWidth = 0;  // from fieldMinX to the field's right edge
  bool operator==(const AXMonospaceGrid&) const = default;
};

struct AXSelection {
  std::string text;          // never empty
  std::optional<Rect> rect;  // when the application gave a usable one
  bool operator==(const AXSelection&) const = default;
};

class AXGeometry {
 public:
  AXGeometry(platform::accessibility::Accessibility& ax, platform::accessibility::Workspace& workspace,
             FrontmostApplication& frontmost, platform::Clock& uptime, FieldLog log);

  // Nothing without a pid, trust or screen, or when the field gives no caret. Polled while a
  // dictation is shown.
  platform::async::Async<std::optional<AXFieldGeometry>> axReadFieldGeometry(std::optional<std::int32_t> pid);
  // Nothing without a pid, for this process, without trust, or when the field is no fixed grid
  // (each refusal logs one "INDICATOR ESTIMATE: " line).
  platform::async::Async<std::optional<AXMonospaceGrid>> axMonospaceGrid(std::optional<std::int32_t> pid);
  // The selected text of this application's focused own text view, else of the frontmost other
  // application; nothing for a password field.
  platform::async::Async<std::optional<AXSelection>> axFrontmostSelection();

  const platform::SerialQueue& caretReadQueue() const { return caretReadQueue_; }
  // The geometry of this application's focused own text view, already in the bottom-left space;
  // asked first when the target is this process.
  void setOwnTextView(std::function<std::optional<AXFieldGeometry>()> ownTextView) { ownTextView_ = std::move(ownTextView); }
  // The selection of the focused own text view while this application is active (bottom-left
  // space); asked before the frontmost application's.
  void setOwnSelection(std::function<std::optional<AXSelection>()> ownSelection) { ownSelection_ = std::move(ownSelection); }

 private:
  struct WindowCache {
    platform::Clock::Instant at;
    std::map<std::int32_t, std::vector<Rect>> bounds;  // top-left space, window-list order
  };

  platform::async::Async<std::optional<AXFieldGeometry>> fieldGeometryOnQueue(std::int32_t pid);
  platform::async::Async<bool> windowOnScreenOnQueue(std::int32_t pid, Rect caret);
  platform::async::Async<std::optional<AXMonospaceGrid>> monospaceGridOnQueue(std::int32_t pid);
  platform::async::Async<std::optional<AXSelection>> selectionOnQueue(std::int32_t pid);

  std::optional<AXFieldGeometry> axReadFieldGeometryTopLeft(std::int32_t pid) const;
  std::optional<AXMonospaceGrid> axMonospaceGridTopLeft(std::int32_t pid) const;
  // Caret-read queue only (the cache is the queue's).
  bool axWindowOnScreen(std::int32_t pid, Rect caret);
  std::optional<Rect> insertionPoint(const platform::accessibility::AXElementRef& element, bool secure) const;
  std::optional<double> primaryHeight() const;

  platform::accessibility::Accessibility& ax_;
  platform::accessibility::Workspace& workspace_;
  FrontmostApplication& frontmost_;
  platform::Clock& uptime_;
  FieldLog log_;
  platform::SerialQueue caretReadQueue_{"org.tamsel.ax-caret-read"};
  std::optional<WindowCache> windowCache_;
  std::function<std::optional<AXFieldGeometry>()> ownTextView_;
  std::function<std::optional<AXSelection>()> ownSelection_;
};

// A top-left rectangle in the bottom-left space of a primary screen whose frame ends at `height`.
Rect bottomLeft(const Rect& topLeft, double height);

}  // namespace tamsel::app::field
