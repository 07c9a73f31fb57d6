#include "link/transcribe/job_progress.h"

#include <algorithm>

namespace tamsel::link {
namespace {

std::string estimateText(std::optional<std::uint32_t> total) {
  return total ? "about " + std::to_string(*total) : std::string("?");
}

}  // namespace

std::string JobProgress::update(std::uint32_t committed, std::optional<std::uint32_t> totalEstimate) {
  const auto now = std::pair{committed, totalEstimate};
  if (last_ == now) return {};
  const bool newWindow = !last_ || last_->first != committed;
  last_ = now;
  if (!terminal_) {
    if (!newWindow || committed == 0) return {};
    return "tamsel-transcribe: " + std::to_string(committed) + " window" + (committed == 1 ? "" : "s") + " of " +
           estimateText(totalEstimate) + " transcribed\n";
  }
  // A job that runs past its estimate stays full; without an estimate the bar stays empty.
  const std::uint32_t total = totalEstimate.value_or(0);
  const int filled = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(committed, total) * barWidth / total);
  std::string line = "\r[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " +
                     std::to_string(committed) + " of " + estimateText(totalEstimate) + " windows";
  const std::size_t width = line.size();
  if (width < lastWidth_) line += std::string(lastWidth_ - width, ' ');
  lastWidth_ = width;
  drawn_ = true;
  return line;
}

std::string JobProgress::end() {
  if (!drawn_) return {};
  drawn_ = false;
  lastWidth_ = 0;
  return "\n";
}

}  // namespace tamsel::link
