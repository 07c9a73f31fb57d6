#pragma once
// DictationRecordingsSettings: the detail of "Record dictations" (canary builds): the switch, the
// recordings folder with "Show in File Manager" and "Delete N recordings" (both off while there are none;
// deleting asks first), and in canary builds the corpus upload pane below a divider. It recounts when
// it comes on screen and when the switch changes. Main thread.
#include <cstdint>
#include <filesystem>
#include <functional>

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::settings_pages {

class DictationRecordingsCount;

class DictationRecordingsSettings : public QWidget {
 public:
  struct Services {
    DictationRecordingsCount& recordings;
    // DictationRecorder's kept folder.
    std::filesystem::path directory;
    // Shows the folder in the desktop's file manager.
    std::function<void(const std::filesystem::path&)> reveal;
    // The corpus upload pane (canary builds); none leaves it and its divider out.
    QWidget* corpus = nullptr;
  };
  DictationRecordingsSettings(AppState& state, Services services, QWidget* parent = nullptr);
  ~DictationRecordingsSettings() override;

  QCheckBox& recordSwitch() const { return *record_; }
  QLabel& path() const { return *path_; }
  QPushButton& showInFolder() const { return *show_; }
  QPushButton& deleteButton() const { return *delete_; }
  // The delete confirmation while it is shown.
  QMessageBox* confirmation() const { return confirmation_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  void confirmDelete();

  AppState& state_;
  Services services_;
  std::uint64_t stateObserver_ = 0;
  std::uint64_t countObserver_ = 0;
  QCheckBox* record_;
  QLabel* path_;
  QPushButton* show_;
  QPushButton* delete_;
  QPointer<QMessageBox> confirmation_;
};

}  // namespace tamsel::app::settings_pages
