#include "player/playback/http_source_error.h"

#include "player/client/jellyfin_url.h"

namespace tamsel::player {

std::string HTTPSourceError::description() const {
  const std::string shown = loggableURL(url);
  switch (kind) {
    case Kind::notHTTP: return "not an HTTP response: " + shown;
    case Kind::noRanges: return "no byte ranges from " + shown + " (status " + std::to_string(status) + ")";
    case Kind::badBlock:
      return "block " + std::to_string(index) + " of " + shown + ": status " + std::to_string(status) + ", " +
             std::to_string(bytes) + " bytes";
    case Kind::status: return shown + ": status " + std::to_string(status);
    case Kind::refused: return shown + ": " + reason;
  }
  return shown;
}

}  // namespace tamsel::player
