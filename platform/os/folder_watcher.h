#pragma once
// Watches one folder with inotify on a thread of its own and calls `changed` after each batch of
// events that names a relevant file (a file written and closed, moved in or out, created or
// deleted), or when the kernel's queue overflowed (anything may have changed). A file replaced
// atomically arrives as its rename, not as writes. Watching only completed files, a name counts
// once it is whole: written and closed, or moved in (a linker's rename over the old file).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tamsel::platform {

class FolderWatcher {
 public:
  enum class Events { everyChange, completedFiles };
  // `relevant` picks the names worth a call (empty: every name). `changed` runs on the watcher's
  // thread: it must be quick and hand the work on (to a queue).
  FolderWatcher(const std::filesystem::path& folder, std::function<bool(std::string_view name)> relevant,
                std::function<void()> changed, Events events = Events::everyChange);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Why the folder could not be watched (empty while it is).
  const std::string& error() const { return error_; }
  // Its errno (0 while the folder is watched).
  int errorNumber() const { return errorNumber_; }

 private:
  void watch();

  std::function<bool(std::string_view)> relevant_;
  std::function<void()> changed_;
  int inotify_ = -1;
  int stop_ = -1;
  std::string error_;
  int errorNumber_ = 0;
  std::thread thread_;
};

}  // namespace tamsel::platform
