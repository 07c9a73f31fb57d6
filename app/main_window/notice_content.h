#pragma once
// NoticeContent: what the overview's notice bar shows (for a problem, pack activity or the wait for the
// network): a round mark, a title, an optional detail, an optional progress bar and an optional
// button, in the notice's cream on the bar's ink. RecordingStoppedNotice: the one-line red warning
// under the status rows while dictation recording has stopped; empty and sized to nothing otherwise.
// Main thread.
#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QSizeF>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tamsel::app::reports {
class RecordingHealth;
}

namespace tamsel::app::main_window {

class NoticeContent : public QWidget {
 public:
  enum class Mark { problem, news };
  struct Config {
    Mark mark = Mark::news;
    std::string title;
    std::optional<std::string> detail;
    std::optional<double> progress;  // 0…1
    std::optional<std::string> action;
    std::function<void()> perform;
    // The news mark is the canary build's.
    bool canary = false;
  };
  explicit NoticeContent(Config config, QWidget* parent = nullptr);
  const Config& config() const { return config_; }
  // The progress as drawn, clamped to 0…1; none without a bar.
  std::optional<double> shownProgress() const;

 private:
  Config config_;
};

// The application's template mark fitted into `box` by its aspect ratio and tinted `colour`; none
// without artwork.
std::optional<QImage> tintedMark(bool canary, QSizeF box, const QColor& colour, double devicePixelRatio);

class RecordingStoppedNotice : public QWidget {
 public:
  // The health outlives the notice; the notice follows it through refresh().
  explicit RecordingStoppedNotice(const reports::RecordingHealth& health, QWidget* parent = nullptr);
  // Reads the health's problem again.
  void refresh();
  QString text() const;

 private:
  const reports::RecordingHealth& health_;
  QLabel* label_;
};

}  // namespace tamsel::app::main_window
