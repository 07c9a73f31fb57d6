#pragma once
// ModWatch: changes of one or more folders (the mods folder and its "older" sub-folder) as a stream of
// bare signals, so the mod row re-reads the disk only when an entry inside one was added, removed or
// renamed, or the folder itself was moved or deleted. inotify, one instance per folder that can be
// opened (a folder that cannot is left out silently); one signal per read of a descriptor, delivered on
// the main executor; no debounce of its own. A moved or deleted folder signals once and is not re-opened
// by its path: the consumer makes a new stream. Destroying the stream closes every descriptor.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async/async_stream.h"
#include "platform/async/executor.h"

namespace tamsel::app::settings_rows::ModWatch {

struct Change {};

class Stream {
 public:
  struct Watcher;
  Stream(platform::async::AsyncStream<Change> changes, std::unique_ptr<Watcher> watcher);
  Stream(Stream&&) noexcept;
  ~Stream();
  // The next signal; none once the reading task is cancelled.
  auto next() { return changes_.next(); }

 private:
  platform::async::AsyncStream<Change> changes_;
  std::unique_ptr<Watcher> watcher_;
};

Stream changes(const std::vector<std::filesystem::path>& folders, platform::async::Executor main);

}  // namespace tamsel::app::settings_rows::ModWatch
