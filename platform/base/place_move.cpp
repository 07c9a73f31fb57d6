#include "platform/base/place_move.h"

#include <system_error>

namespace tamsel::platform {
namespace fs = std::filesystem;

bool entryPresent(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool movePlace(const fs::path& from, const fs::path& to, std::string_view what, std::string_view staying,
               const std::function<void(const std::string&)>& say) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) {
    say("moved " + std::string(what) + " " + from.string() + " to " + to.string());
  } else if (!entryPresent(from) && entryPresent(to)) {
    say(std::string(what) + " " + to.string() + " was moved in by another start");
  } else {
    say("could not move " + std::string(what) + " " + from.string() + " to " + to.string() + ": " + error.message() +
        "; " + std::string(staying));
    return false;
  }
  return true;
}

}  // namespace tamsel::platform
