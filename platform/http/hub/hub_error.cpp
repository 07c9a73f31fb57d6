#include "platform/http/hub/hub_error.h"

#include <cstdio>

namespace tamsel::platform::hub {

std::string byteCountText(std::uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  const char* units[] = {"kB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  return text;
}

std::string HubError::userText() const {
  const std::string statusText = " (" + std::to_string(status) + ")";
  switch (kind) {
    case HubErrorKind::refused:
      return "the model hub refused " + repo + statusText + ": the hub at " + address +
             " does not serve it to this machine. Sign in with an access token or choose another hub in Settings → "
             "Pack and mods (\"Access token\", \"Model hub\"), or use a model folder";
    case HubErrorKind::notFound:
      return "the model hub at " + address + " has no " + detail + statusText +
             ": check the model's name, or choose a model folder";
    case HubErrorKind::network:
      return "the model hub at " + address + " can't be reached: " + (http ? http->userText() : detail) +
             "; the download resumes when you try again";
    case HubErrorKind::noSpace:
      return "not enough disk space for " + repo + ": it needs " + byteCountText(neededBytes) + " in " + folder +
             ", which has " + byteCountText(freeBytes) + " free";
    case HubErrorKind::checksum:
      return "the download of " + repo + " arrived damaged twice (" + detail + "); try again later";
    case HubErrorKind::badAnswer:
      return "the model hub at " + address + " gave an answer Tamsel cannot read for " + repo + ": " + detail;
    case HubErrorKind::offlineMissing:
      return repo + " is not in the model cache at " + folder +
             ", and the model hub is switched off (HF_HUB_OFFLINE); switch it on, or choose a model folder";
    case HubErrorKind::files:
      return "the model cache at " + folder + " could not be written: " + detail;
    case HubErrorKind::cancelled:
      return "the download of " + repo + " was stopped; it resumes where it stopped when you try again";
  }
  return detail;
}

std::string HubError::description() const {
  static const char* names[] = {"refused", "notFound", "network", "noSpace", "checksum",
                                "badAnswer", "offlineMissing", "files", "cancelled"};
  return std::string(names[static_cast<int>(kind)]) + ": " + detail + (http ? " (" + http->description() + ")" : "");
}

}  // namespace tamsel::platform::hub
