#pragma once
// CaptionDownloadWatch: the resident Tamsel's model download as the player shows it under its
// captions. Every half second, on the main executor, it reads the note the resident program keeps
// (ModelDownloadNote) and drives CaptionDownload: began when a download appears, update as it runs,
// finished when the note goes, otherAppStalled while a note stays whose writer is gone. A note that
// cannot be read counts as none and is logged once (until the file reads again or says otherwise).
//
// The captions follow: when a download begins, a caption note that offers "Download a model…" is
// asked again (the offer has been taken up: the notice shows the progress instead); when it ends,
// captions that could not start are started again, so the new model captions without a restart of
// the player. The underWay flag tells the recogniser's loader (any thread) to make no offer meanwhile.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/model/player_model.h"
#include "player/screen/caption_menu.h"

namespace tamsel::app::player_window {

class CaptionDownloadWatch {
 public:
  static constexpr std::chrono::milliseconds interval{500};

  struct Services {
    platform::async::Executor main;
    platform::Clock& clock;
    std::filesystem::path note;
    std::weak_ptr<player::PlayerModel> model;
    player::screen::CaptionDownload& download = player::screen::CaptionDownload::shared();
    // Where a note that cannot be read is told; empty: the player's log.
    std::function<void(const std::string&)> log = {};
    // Set while the resident program's download runs or stalled: the recogniser's loader reads it
    // on the pool, and may outlive the watch.
    std::shared_ptr<std::atomic<bool>> underWay = std::make_shared<std::atomic<bool>>(false);
  };

  // Reads the note at once, then every interval until destroyed.
  explicit CaptionDownloadWatch(Services services);
  ~CaptionDownloadWatch();
  CaptionDownloadWatch(const CaptionDownloadWatch&) = delete;
  CaptionDownloadWatch& operator=(const CaptionDownloadWatch&) = delete;

  // One reading of the note (the poll's step). Main thread.
  void check();
  // Whether the resident program's download runs or stalled; any thread.
  bool underWay() const { return services_.underWay->load(); }

 private:
  enum class Seen { none, running, stalled };
  void become(Seen seen);

  Services services_;
  Seen seen_ = Seen::none;
  std::optional<std::string> lastError_;
  std::optional<platform::async::Task<void>> poll_;
};

}  // namespace tamsel::app::player_window
