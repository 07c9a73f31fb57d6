#pragma once
// FieldOutline: the thin accent ring around the field being dictated into: a panel 8 points larger
// than the field on every side (rounded outwards), stroking the field's own rect with corners of
// half its height, at most 12. Its panel is made on the first show and reused; it never takes clicks.
// Main thread.
#include <functional>
#include <memory>
#include <optional>

#include "app/indicator/views/caret_panel.h"

namespace tamsel::app::indicator {

class FieldOutline {
 public:
  explicit FieldOutline(std::function<PanelSpace()> space);
  ~FieldOutline();

  // Shows or moves the ring around `field`; the same frame while shown changes nothing.
  void show(const Rect& field);
  void hide();

  std::optional<Rect> shown() const { return shown_; }
  // The stroked rect in the panel's own coordinates, and its corner radius.
  Rect outlineRect() const;
  double cornerRadius() const;
  CaretPanel* panel() const { return panel_.get(); }

 private:
  void makePanel();

  std::function<PanelSpace()> space_;
  std::unique_ptr<CaretPanel> panel_;
  std::optional<Rect> shown_;
};

}  // namespace tamsel::app::indicator
