#pragma once
// DictationReportView: the report window's content, 640 × 455: the current step's view in a
// 500 × 455 area (the window manager's frame carries the window's title). It owns the flow and its take player,
// follows the reports-changed notification (takeFinished) and the runtime's dictation state, shows
// the preview panel over the step area, and watches the window's key presses: X (with or without
// Shift, no Control, Alt or Meta) marks the take wrong on the reproduce step while askWrong holds,
// and is swallowed then; every other key passes on. It is drawn in its window's appearance and, when
// that changes (the desktop's dark preference, live), draws the same step again in the new one,
// keeping the flow. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <QWidget>

#include "app/reports/views/report_flow.h"
#include "app/reports/views/take_player.h"
#include "platform/ui/dynamic_color.h"
#include "platform/session/notification_center.h"

class QVBoxLayout;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::reports_views {

class PreviewPanel;

class DictationReportView : public QWidget {
 public:
  static constexpr std::string_view title = "Report a dictation issue…";

  struct Services {
    AppState& state;
    ReportFlowPort& port;
    platform::session::NotificationCenter& center;
    platform::MainQueue& main;
    TakePlayer::Services player;
    std::function<std::size_t(std::size_t)> draw;
  };
  DictationReportView(Services services, ReportStep initialStep, std::function<void()> close, QWidget* parent = nullptr);
  ~DictationReportView() override;

  ReportFlow& flow() { return *flow_; }
  TakePlayer& player() { return *player_; }
  QWidget* stepView() const { return stepView_; }
  PreviewPanel* previewPanel() const { return preview_; }
  QSize sizeHint() const override { return {640, 455}; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  platform::ui::Appearance surroundingAppearance() const;
  void paint(platform::ui::Appearance appearance);
  void showStep();
  void refresh(FlowChange change);
  void openPreview(std::size_t index);

  Services s_;
  std::function<void()> close_;
  std::unique_ptr<TakePlayer> player_;
  std::unique_ptr<ReportFlow> flow_;
  QWidget* stepArea_;
  QVBoxLayout* stepSlot_;
  QWidget* stepView_ = nullptr;
  PreviewPanel* preview_ = nullptr;
  std::optional<ReportStep> shownStep_;
  platform::ui::Appearance paintedIn_ = platform::ui::Appearance::light;
  bool repaintPending_ = false;
  platform::session::ObserverToken reportsChanged_{};
  std::uint64_t stateToken_ = 0;
  std::uint64_t flowToken_ = 0;
};

}  // namespace tamsel::app::reports_views
