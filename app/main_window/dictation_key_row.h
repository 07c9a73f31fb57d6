#pragma once
// DictationKeyRow: the bottom row of a PC keyboard (fn, Ctrl, Super, Alt, the space bar, AltGr,
// Super, the arrows) with the four keys that can start dictation live. Choosing mode (no Picking): a
// click on a live key opens a popover that switches to it, adds it, stops it or says it is the only
// key, and the choice goes to AppState. Picking mode (the setup's key step): no fn key (most
// keyboards have none the system sees), the three others are lit, the held key fills from the bottom
// with the host's progress, "Recommended" stands above AltGr, and nothing takes clicks. The unusable keys are dimmed with a tooltip saying why.
// Main thread; the state outlives the row.
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

#include "app/main_window/key_cap.h"
#include "common/dictation_key.h"

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::main_window {

class DictationKeyRow : public QWidget {
 public:
  struct Picking {
    std::optional<common::DictationKey> held;
    double progress = 0;  // 0…1
  };
  // The log's lines ("HOTKEY: …"); by default the shared text log with the prefix "APP".
  using Log = std::function<void(std::string_view)>;

  DictationKeyRow(AppState& state, bool problem, std::optional<Picking> picking, Log log = {}, QWidget* parent = nullptr);
  ~DictationKeyRow() override;

  void setProblem(bool problem);
  void setPicking(std::optional<Picking> picking);

  // The key whose popover is open, and the popover itself; none when closed.
  std::optional<common::DictationKey> asking() const { return asking_; }
  QWidget* popover() const { return popover_; }
  KeyFaceView& key(RowKey key) const;
  // The dictation key a live cap starts; none for the dimmed ones.
  static std::optional<common::DictationKey> dictationKey(RowKey key);
  static RowKey rowKey(common::DictationKey key);

 private:
  void refresh();
  void placeCaption();
  void resizeEvent(QResizeEvent* event) override;
  void ask(common::DictationKey key);
  QWidget* confirmation(common::DictationKey key, bool chosen);
  void log(const std::string& action);

  AppState& state_;
  bool problem_;
  std::optional<Picking> picking_;
  Log log_;
  std::optional<common::DictationKey> asking_;
  QPointer<QWidget> popover_;
  KeyFaceView* keys_[std::size(allRowKeys)] = {};
  QWidget* recommended_ = nullptr;
  std::uint64_t observer_ = 0;
};

}  // namespace tamsel::app::main_window
