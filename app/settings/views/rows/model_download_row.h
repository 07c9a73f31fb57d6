#pragma once
// ModelDownloadRow: the model section's "Download a model" row over ModelDownloads: one line per offer
// (Qwen3-ASR-0.6B, Qwen3-ASR-1.7B) with its state — what it is and "Download"; "Downloading … · 40%"
// with the bytes and "Cancel"; "Waiting for the network · 40%"; "Making a pack of …" while the converter
// runs (no button); the failure's words with "Try again";
// the size on disk with "Remove" — and the line "Use a model folder…", whose button runs the folder
// chooser and whose detail says what became of the folder. Redrawn on every change, and when its
// window is activated again and the cache changed meanwhile. Main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/settings/model_downloads.h"

namespace tamsel::app::settings_rows {

class ModelDownloadRow : public QWidget {
 public:
  // `chooseFolder` runs the folder chooser: the folder, or none when the user cancelled.
  using FolderChooser = std::function<std::optional<std::filesystem::path>()>;
  // The row's own words: the speech models' row, or the forced aligner's ("model.aligner").
  struct Texts {
    std::string name = "model.download";           // the row's object name
    std::string folderTitle = "Use a model folder…";
    std::string folderButton = "chooseModelFolder";  // its button's object name
  };
  ModelDownloadRow(ModelDownloads& downloads, FolderChooser chooseFolder, QWidget* parent = nullptr);
  ModelDownloadRow(ModelDownloads& downloads, FolderChooser chooseFolder, Texts texts, QWidget* parent = nullptr);
  ~ModelDownloadRow() override;

  // The detail line an offer's state shows.
  static std::string detail(const ModelDownloads::Offer& offer, const ModelDownloads::State& state);

 protected:
  // Back in its window, the row reads the cache again (a command in a terminal may have changed it).
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  ModelDownloads& downloads_;
  FolderChooser chooseFolder_;
  Texts texts_;
  std::uint64_t observer_ = 0;
};

// The folder chooser of the desktop (QFileDialog, folders only), under `title`.
std::optional<std::filesystem::path> chooseModelFolder(const char* title = "Use a model folder");

}  // namespace tamsel::app::settings_rows
