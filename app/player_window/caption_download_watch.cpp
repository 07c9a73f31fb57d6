#include "app/player_window/caption_download_watch.h"

#include "app/settings/model_download_note.h"
#include "platform/async/sleep.h"
#include "platform/os/logger.h"

namespace tamsel::app::player_window {

namespace async = platform::async;

CaptionDownloadWatch::CaptionDownloadWatch(Services services) : services_(std::move(services)) {
  poll_ = async::spawn(services_.main, [this]() -> async::Async<void> {
    while (!async::isCancelled()) {
      check();
      auto slept = co_await async::sleep(interval, services_.clock);
      if (!slept) co_return;
    }
  });
}

CaptionDownloadWatch::~CaptionDownloadWatch() {
  if (poll_) poll_->cancel();
}

void CaptionDownloadWatch::check() {
  auto read = readModelDownloadNote(services_.note);
  if (!read) {
    if (lastError_ != read.error()) {
      const std::string line = "CAPTIONS the model download note is ignored: " + read.error();
      if (services_.log) services_.log(line);
      else platform::Logger("org.tamsel.player", "captions").error(line);
    }
    lastError_ = read.error();
    return become(Seen::none);
  }
  lastError_.reset();
  const auto& note = *read;
  if (!note) return become(Seen::none);
  if (!note->writerRuns()) return become(Seen::stalled);
  become(Seen::running);
  services_.download.update(note->fraction);
}

void CaptionDownloadWatch::become(Seen seen) {
  if (seen == seen_) return;
  const Seen was = seen_;
  seen_ = seen;
  services_.underWay->store(seen != Seen::none);
  if (seen == Seen::running) services_.download.began();
  if (seen == Seen::stalled) services_.download.otherAppStalled();
  if (seen == Seen::none) services_.download.finished();
  auto model = services_.model.lock();
  if (!model) return;
  if (was == Seen::none && model->captionOffer()) model->restartCaptions();
  if (seen == Seen::none && model->captionNote()) model->restartCaptions();
}

}  // namespace tamsel::app::player_window
