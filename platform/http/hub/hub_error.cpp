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
    case HubErrorKind::tokenRefused:
      return "the model hub at " + address + " did not accept the access token for " + repo + statusText +
             ": it may have expired or been withdrawn. Enter a new one in Settings → Pack and mods (\"Access token\"), or sign in "
             "again with hf auth login";
    case HubErrorKind::notFound:
      return "the model hub at " + address + " has no " + detail + statusText +
             ": check the model's name, or choose a model folder";
    case HubErrorKind::network:
      return "the model hub at " + address + " can't be reached: " + (http ? http->userText() : detail) +
             "; the download resumes when you try again";
    case HubErrorKind::untrusted:
      if (!location.empty())
        return "Tamsel did not download " + repo + ": the model hub at " + address + " sent the download of " + detail +
               " on to " + location + ", whose certificate this computer does not trust: " +
               (http ? http->userText() : detail) + ". The hub's own certificate is trusted, and its address is right";
      return "Tamsel did not download " + repo + " from the model hub at " + address + ": " +
             (http ? http->userText() : detail) +
             ". Check the address in Settings → Pack and mods (\"Model hub\") and the certificates this computer trusts";
    case HubErrorKind::insecureRedirect:
      return "the model hub at " + address + " sent the download of " + detail + " on to " + location +
             ", which is not an https address; Tamsel does not follow it there";
    case HubErrorKind::stalled:
      return "the download of " + repo + " from the model hub at " + address + " stalled (" + detail +
             "); it resumes where it stopped when you try again";
    case HubErrorKind::tooLarge:
      return "the model hub at " + address + " lists " + file + " of " + repo + " at " + byteCountText(fileBytes) +
             ", larger than the " + byteCountText(limitBytes) + " Tamsel reads of such a file; it was not downloaded";
    case HubErrorKind::tooManyFiles:
      return "the model hub at " + address + " lists " + bound + " for " + repo +
             ", more than any model needs; Tamsel stopped reading the list and wrote nothing of it";
    case HubErrorKind::noSpace: {
      if (!later)
        return "not enough disk space for " + repo + ": it needs " + byteCountText(neededBytes) + " in " + folder +
               ", which has " + byteCountText(freeBytes) + " free";
      std::string text = "not enough disk space for " + repo + ": its download needs " + byteCountText(neededBytes) + " in " +
                         folder;
      if (later->sameDisk)
        return text + " and " + later->what + " " + byteCountText(later->bytes) + " in " + later->folder +
               ", on one disk which has " + byteCountText(freeBytes) + " free";
      return text + ", which has " + byteCountText(freeBytes) + " free, and " + later->what + " " +
             byteCountText(later->bytes) + " in " + later->folder + ", which has " + byteCountText(later->freeBytes) + " free";
    }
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
  static const char* names[] = {"refused",  "tokenRefused", "notFound", "network",       "untrusted", "insecureRedirect",
                                "stalled",  "tooLarge",     "tooManyFiles", "noSpace", "checksum",  "badAnswer",
                                "offlineMissing", "files",  "cancelled"};
  return std::string(names[static_cast<int>(kind)]) + ": " + detail + (http ? " (" + http->description() + ")" : "");
}

}  // namespace tamsel::platform::hub
