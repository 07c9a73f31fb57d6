#include "engine/offline/media_log.h"

#include <mutex>
#include <utility>

namespace tamsel::engine {
namespace {
std::mutex gMutex;
MediaLogSink gSink;
}  // namespace

void setMediaLog(MediaLogSink sink) {
  std::lock_guard lock(gMutex);
  gSink = std::move(sink);
}

void mediaLog(const std::string& line) {
  std::lock_guard lock(gMutex);
  if (gSink) gSink("MEDIA-CAPTIONS: " + line);
}

}  // namespace tamsel::engine
