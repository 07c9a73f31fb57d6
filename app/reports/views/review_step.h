#pragma once
// The review step ("What goes to Pellwick": the take's player and recognised text, the report's
// description, one chip per file that will be sent, the error line and "Send report"), the sent
// step (a check mark, "Sent.", a thank-you line and "Done", which Return presses too), and the
// preview panel a file chip opens: the prepared preview files, paged through, text in a read-only
// view and audio through BigPlayer; Escape closes it. Main thread.
#include <filesystem>
#include <functional>
#include <vector>

#include <QWidget>

#include "app/reports/views/report_flow.h"
#include "app/reports/views/take_player.h"

class QLabel;
class QPlainTextEdit;
class QVBoxLayout;

namespace tamsel::app::reports_views {

class PrimaryButton;

class PreviewPanel : public QWidget {
 public:
  PreviewPanel(std::vector<std::filesystem::path> files, TakePlayer& player, QWidget* parent);
  void show(std::size_t index);
  std::size_t index() const { return index_; }
  const std::filesystem::path& file() const { return files_[index_]; }

 private:
  std::vector<std::filesystem::path> files_;
  TakePlayer& player_;
  std::size_t index_ = 0;
  QLabel* name_;
  QVBoxLayout* content_;
};

class ReviewStep : public QWidget {
 public:
  // `openPreview` shows the preview panel at a file of `prepared.previews`.
  ReviewStep(ReportFlow& flow, TakePlayer& player, std::function<void(std::size_t)> openPreview, QWidget* parent = nullptr);
  void refresh();
  // The display text of a file's size: at least 1 byte, 1 byte when it cannot be read.
  static QString size(const std::filesystem::path& file);

 private:
  ReportFlow& flow_;
  QWidget* errorHolder_;
  QVBoxLayout* errorSlot_;
  PrimaryButton* button_;
};

class SentStep : public QWidget {
 public:
  SentStep(ReportFlow& flow, std::function<void()> close, QWidget* parent = nullptr);
};

}  // namespace tamsel::app::reports_views
