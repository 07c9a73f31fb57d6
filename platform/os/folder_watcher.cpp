#include "platform/os/folder_watcher.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tamsel::platform {

FolderWatcher::FolderWatcher(const std::filesystem::path& folder, std::function<bool(std::string_view)> relevant,
                             std::function<void()> changed, Events events)
    : relevant_(std::move(relevant)), changed_(std::move(changed)) {
  const std::uint32_t mask = events == Events::completedFiles
                                 ? IN_MOVED_TO | IN_CLOSE_WRITE
                                 : IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE;
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  stop_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || stop_ < 0 ||
      inotify_add_watch(inotify_, folder.c_str(), mask | IN_ONLYDIR) < 0) {
    errorNumber_ = errno;
    error_ = std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { watch(); });
}

FolderWatcher::~FolderWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (stop_ >= 0) ::close(stop_);
}

void FolderWatcher::watch() {
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    bool wanted = false;
    ssize_t got;
    while ((got = ::read(inotify_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if ((event->mask & IN_Q_OVERFLOW) != 0) wanted = true;
        if (event->len > 0 && (!relevant_ || relevant_(std::string_view(event->name)))) wanted = true;
        at += sizeof(inotify_event) + event->len;
      }
    }
    if (wanted) changed_();
  }
}

}  // namespace tamsel::platform
