#pragma once
// FirstRunDownload: on a start whose setup is not completed, when the chosen model turns out not to
// be downloaded, its download from the model hub begins by itself (once in the process, and never
// over a download the user stopped or one that failed: those wait for the user's "Download"). It
// runs in the settings' model downloads, so the setup's download line, the tray panel's model row,
// the main window and Settings → Pack and mods all show it, and its end installs the pack and loads it. A
// download or a pack that fails is logged once with its words, as a cancel by the user is. Main thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/settings/model_downloads.h"
#include "app/state/app_state.h"

namespace tamsel::app {

class FirstRunDownload {
 public:
  // `chosenModel`: the hub repository of the model the user chose; `log`: text-log lines ("APP").
  FirstRunDownload(AppState& state, ModelDownloads& downloads, std::function<std::string()> chosenModel,
                   std::function<void(std::string_view)> log);
  ~FirstRunDownload();
  FirstRunDownload(const FirstRunDownload&) = delete;
  FirstRunDownload& operator=(const FirstRunDownload&) = delete;

  bool begun() const { return begun_; }

 private:
  void check();
  void watchEnd();

  AppState& state_;
  ModelDownloads& downloads_;
  std::function<std::string()> chosenModel_;
  std::function<void(std::string_view)> log_;
  std::uint64_t observer_ = 0;
  std::uint64_t downloadsObserver_ = 0;
  bool begun_ = false;
  std::string repo_;   // what it began to download
  bool ended_ = false;  // its failure or cancel logged
};

}  // namespace tamsel::app
