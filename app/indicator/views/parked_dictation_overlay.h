#pragma once
// The parked-dictation overlay: while a dictation's target does not accept text, a 420 × 118 card
// near the top centre of the main screen names the application being dictated into, shows its icon
// and the live transcript ("Listening..." before any words). It never takes the focus or a click,
// and does not follow the caret. One card per parked session: a new session closes the old card.
// Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QIcon>
#include <QWidget>

#include "app/indicator/views/caret_panel.h"
#include "app/indicator/indicator_controllers.h"

class QLabel;

namespace tamsel::app::indicator {

// What the card shows. An assignment of an equal value tells nobody.
class ParkedDictationOverlayModel {
 public:
  static QString placeholderName() { return QStringLiteral("Target App"); }

  const QString& targetName() const { return targetName_; }
  const QString& transcript() const { return transcript_; }
  const std::optional<QIcon>& targetIcon() const { return targetIcon_; }
  void setTargetName(const QString& name);
  void setTranscript(const QString& text);
  void setTargetIcon(std::optional<QIcon> icon);

  std::function<void()> changed;

 private:
  void notify() {
    if (changed) changed();
  }
  QString targetName_ = placeholderName();
  QString transcript_;
  std::optional<QIcon> targetIcon_;
};

// The card: the icon (or the "app" symbol), "Dictating in <name>" on one line, the transcript on at
// most two, cut with an ellipsis.
class ParkedDictationOverlayView final : public QWidget {
 public:
  explicit ParkedDictationOverlayView(ParkedDictationOverlayModel& model, QWidget* parent = nullptr);
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ParkedDictationOverlayModel& model_;
  QLabel* icon_;
  QLabel* title_;
  QLabel* transcript_;
};

class ParkedDictationOverlayController final : public app::ParkedDictationOverlayController {
 public:
  struct Environment {
    IndicatorDesktop& desktop;
    // The icon of the running application with this process id; none when it has none or is gone.
    std::function<std::optional<QIcon>(std::int32_t)> applicationIcon;
    std::function<void(const std::string&)> log;  // one "APP" line each
  };
  explicit ParkedDictationOverlayController(Environment environment);
  ~ParkedDictationOverlayController() override;

  void show(DictationSessionID id, const std::optional<DictationTarget>& target, const std::string& transcript) override;
  void hide() override;

  CaretPanel* panel() const { return panel_.get(); }
  const ParkedDictationOverlayModel* model() const { return model_.get(); }

 private:
  void position(CaretPanel& panel);

  Environment environment_;
  std::optional<DictationSessionID> sessionID_;
  std::unique_ptr<ParkedDictationOverlayModel> model_;
  std::unique_ptr<CaretPanel> panel_;
};

// The icon of a running application's desktop entry (else the theme's icon of its program's name).
std::optional<QIcon> themeIconOfProcess(const platform::accessibility::Workspace& workspace, std::int32_t pid);

}  // namespace tamsel::app::indicator
