#include "player/playback/engine_records.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "platform/os/logger.h"
#include "player/playback/demuxer.h"
#include "player/playback/text_forms.h"

namespace tamsel::player {
namespace {

std::atomic<std::shared_ptr<const PlaybackEvents::Sink>>& sinkSlot() {
  static std::atomic<std::shared_ptr<const PlaybackEvents::Sink>> slot;
  return slot;
}

const char* flag(bool value) { return value ? "true" : "false"; }

std::string whole(double value) { return std::to_string(static_cast<long long>(std::llround(value))); }

}  // namespace

namespace PlaybackEvents {
void setSink(Sink sink) {
  sinkSlot().store(sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr);
}
void send(std::string_view line) {
  if (const auto sink = sinkSlot().load()) (*sink)(line);
}
}  // namespace PlaybackEvents

std::string_view activityText(EngineSnapshot::Feed::Activity activity) {
  switch (activity) {
    case EngineSnapshot::Feed::Activity::packets: return "waits for packets";
    case EngineSnapshot::Feed::Activity::decoding: return "decoding";
    case EngineSnapshot::Feed::Activity::renderer: return "waits on renderer";
  }
  return "";
}

std::optional<EngineSnapshot::Feed::Activity> parseActivity(std::string_view text) {
  using Activity = EngineSnapshot::Feed::Activity;
  for (const Activity activity : {Activity::packets, Activity::decoding, Activity::renderer}) {
    if (activityText(activity) == text) return activity;
  }
  return std::nullopt;
}

std::optional<double> EngineSnapshot::readAhead() const {
  if (!demux.readThrough) return std::nullopt;
  return std::max(*demux.readThrough - playhead, 0.0);
}

std::int64_t EngineSnapshot::queuedBytes() const {
  return (video ? video->queue.bytes : 0) + (audio ? audio->queue.bytes : 0);
}

std::string EngineSnapshot::line() const {
  std::string text = "demux gen " + std::to_string(demux.generation);
  if (demux.pendingSeek) text += " seek " + secondsText(*demux.pendingSeek);
  if (demux.ended) text += " ended";
  if (demux.queuesFull) text += " full";
  auto stream = [&text](const char* label, const Stream& shown) {
    // Bytes in KiB rounded towards minus infinity.
    const std::int64_t kib = shown.queue.bytes >= 0 ? shown.queue.bytes / 1024 : -((-shown.queue.bytes + 1023) / 1024);
    text += " | " + printfText("%s: %d queued (%lld KiB), %s, %d enqueued (%d hidden), last %.3f", label,
                              shown.queue.packets, static_cast<long long>(kib),
                              std::string(activityText(shown.feed.activity)).c_str(), shown.feed.enqueued,
                              shown.feed.hidden, shown.feed.lastPTS.value_or(-1));
  };
  if (video) stream("video", *video);
  if (audio) stream("audio", *audio);
  text += " | " + printfText("clock: gen %d %s target %.3f, rate %.0f, video ready %s ended %s, audio until %.3f ended %s",
                            clock.generation, clock.prerolling ? "PREROLL" : "running", clock.target,
                            static_cast<double>(clock.rate), flag(clock.videoReady), flag(clock.videoEnded),
                            clock.audioUntil.value_or(-1), flag(clock.audioEnded));
  return text;
}

std::optional<PictureSize> PictureGeometry::current() const {
  std::lock_guard guard(lock_);
  return current_;
}

bool PictureGeometry::update(PictureSize size) {
  std::optional<PictureSize> old;
  {
    std::lock_guard guard(lock_);
    if (current_ == size) return false;
    old = current_;
    current_ = size;
  }
  static const platform::Logger log("org.tamsel.player", "video");
  log.info("picture " + (old ? whole(old->width) + "x" + whole(old->height) : std::string("-")) + " → " +
           whole(size.width) + "x" + whole(size.height));
  return true;
}

}  // namespace tamsel::player
