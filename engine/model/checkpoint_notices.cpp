#include "engine/model/checkpoint_notices.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace tamsel::engine {
namespace {
std::mutex gNoticeMutex;
CheckpointNoticeSink gNoticeSink;
}  // namespace

void setCheckpointNotices(CheckpointNoticeSink sink) {
  std::lock_guard lock(gNoticeMutex);
  gNoticeSink = std::move(sink);
}

void checkpointNotice(const std::string& line) {
  const std::string text = "Checkpoint: " + line;
  std::lock_guard lock(gNoticeMutex);
  std::cerr << text << "\n" << std::flush;
  if (gNoticeSink) gNoticeSink(text);
}

}  // namespace tamsel::engine
