#pragma once
// Where the model hub is and how to reach it, read from the environment as the hub's own client reads
// it: HF_ENDPOINT (default https://huggingface.co), HF_HOME (default $XDG_CACHE_HOME/huggingface, else
// ~/.cache/huggingface), HF_HUB_CACHE (default HF_HOME/hub), HF_TOKEN or the stored token file
// (HF_TOKEN_PATH, default HF_HOME/token), HF_HUB_OFFLINE ("1", "ON", "YES", "TRUE" in any case),
// HF_HUB_DOWNLOAD_TIMEOUT and HF_HUB_ETAG_TIMEOUT (seconds, default 10 each: how long a download or a
// metadata request may go without a byte). Proxies are libcurl's own variables (https_proxy, no_proxy).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/os/clock.h"

namespace tamsel::platform::hub {

// A variable's value, or nothing when unset.
using Lookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> processVariable(const char* name);

// HF_HOME, else $XDG_CACHE_HOME/huggingface, else ~/.cache/huggingface.
std::filesystem::path hubHome(const Lookup& lookup = processVariable);
// The hub cache: HF_HUB_CACHE, else the older HUGGINGFACE_HUB_CACHE, else hubHome()/hub. Reads nothing
// from disk (the engine's start-up load asks it too, and needs no token).
std::filesystem::path hubCacheFolder(const Lookup& lookup = processVariable);

struct HubEnvironment {
  std::string endpoint = "https://huggingface.co";  // without a trailing "/"
  std::filesystem::path cache;                       // the hub cache: models--OWNER--NAME folders
  std::optional<std::string> token;                  // a secret: never logged
  bool offline = false;
  Clock::Duration downloadTimeout = std::chrono::seconds(10);
  Clock::Duration metadataTimeout = std::chrono::seconds(10);

  // From `lookup` (a variable's value, or nothing when unset); the token file is read from disk.
  static HubEnvironment read(const Lookup& lookup);
  // From this process's environment.
  static HubEnvironment current();

  // "https://host/path" of the endpoint, for the words a user reads (no user name or query).
  std::string address() const;
};

}  // namespace tamsel::platform::hub
