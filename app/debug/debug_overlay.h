#pragma once
// DebugOverlay: the debug panel's content: the dictation service as the interface sees it, in rows of
// a monospaced label and value (the key's state, the input method's link, the model, the two
// permissions, the device and level, the sessions and the usage counters). Redrawn on every change of
// the state. Main thread.
#include <cstdint>
#include <string>
#include <string_view>

#include <QWidget>

#include "app/state/app_state.h"

class QLabel;

namespace tamsel::app::debug {

class DebugOverlay : public QWidget {
 public:
  static constexpr int overlayWidth = 300;
  static constexpr std::string_view labels[] = {"ui",    "ime",     "model", "mic",      "access",    "device",
                                                "devices", "level", "sessions", "dictations", "words"};

  explicit DebugOverlay(AppState& state, QWidget* parent = nullptr);
  ~DebugOverlay() override;

  // The model row's text: "downloading M", "M 33%", "M waiting for network", "error: <first 30>", …
  static std::string modelLabel(const ModelStatus& status);
  // The level as a percentage with one decimal ("12.3%").
  static std::string levelText(float level);
  // Every row's value, from the state.
  static std::string value(std::string_view label, const AppState& state);
  // The shown value of a row (whole, before any cut to the row's width).
  QString shown(std::string_view label) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  AppState& state_;
  std::weak_ptr<AppState> alive_;
  std::uint64_t observer_ = 0;
  QLabel* values_[std::size(labels)] = {};
};

}  // namespace tamsel::app::debug
