#pragma once
// CorpusUploadSettings: in canary builds, the recordings pane's part about the dictation corpus: keep
// dictations for it, upload only on Wi-Fi, what waits for upload (by day and device), the last
// upload's outcome, what holds uploads back, and "Upload now" (which lifts the Wi-Fi rule for that
// pass). Everything shown is the corpus service's state; the pane follows it as it changes and asks
// for a fresh summary when it comes on screen. Main thread.
#include <string>

#include <QWidget>

#include "app/reports/dictation_corpus_service.h"
#include "platform/async/executor.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tamsel::app::settings_pages {

class CorpusUploadSettings : public QWidget {
 public:
  static constexpr int shownGroups = 8;
  // `main` runs the upload task.
  CorpusUploadSettings(reports::DictationCorpusService& corpus, platform::async::Executor main, QWidget* parent = nullptr);
  ~CorpusUploadSettings() override;

  // "45 s", "2 min 5 s", "1 h 2 min".
  static std::string duration(double seconds);
  // The summary line: "3 waiting: 2 min 5 s, about 96 kB to upload (4 MB on disk)", or that nothing waits.
  static std::string pendingText(const engine::DictationCorpus::Summary& pending);

  QCheckBox& keep() const { return *keep_; }
  QCheckBox& wifiOnly() const { return *wifiOnly_; }
  QPushButton& uploadNow() const { return *uploadNow_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();

  reports::DictationCorpusService& corpus_;
  platform::async::Executor main_;
  QCheckBox* keep_;
  QCheckBox* wifiOnly_;
  QWidget* pendingView_;
  QLabel* summary_;
  QLabel* progressText_;
  QProgressBar* spinner_;
  QPushButton* uploadNow_;
  QVBoxLayout* groups_;
  QLabel* lastUpload_;
  QLabel* blocked_;
};

}  // namespace tamsel::app::settings_pages
