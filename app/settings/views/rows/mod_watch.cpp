#include "app/settings/views/rows/mod_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <thread>

namespace tamsel::app::settings_rows::ModWatch {

// One thread polls every folder's descriptor and a stop descriptor; each read posts one signal.
struct Stream::Watcher {
  std::vector<int> folders;  // one inotify instance per watched folder
  int stop = -1;
  std::thread thread;

  ~Watcher() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      (void)::write(stop, &one, sizeof one);
      thread.join();
    }
    for (int fd : folders)
      if (fd >= 0) ::close(fd);
    if (stop >= 0) ::close(stop);
  }

  void run(platform::async::AsyncStream<Change>::Continuation writer, platform::async::Executor main) {
    std::vector<pollfd> polled;
    for (int fd : folders) polled.push_back({fd, POLLIN, 0});
    polled.push_back({stop, POLLIN, 0});
    while (::poll(polled.data(), polled.size(), -1) >= 0 || errno == EINTR) {
      if (polled.back().revents) return;
      for (auto& entry : polled) {
        if (entry.fd < 0 || !(entry.revents & POLLIN)) continue;
        alignas(inotify_event) std::array<char, 4096> buffer;
        const ssize_t length = ::read(entry.fd, buffer.data(), buffer.size());
        if (length <= 0) continue;
        main.post([writer] { writer.yield(Change{}); });
        // The folder itself went away: its watch is gone, and it is not opened again by path.
        for (ssize_t at = 0; at < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
          if (event->mask & (IN_DELETE_SELF | IN_IGNORED)) entry.fd = -1;  // polled no more; closed with the stream
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
    }
  }
};

Stream::Stream(platform::async::AsyncStream<Change> changes, std::unique_ptr<Watcher> watcher)
    : changes_(std::move(changes)), watcher_(std::move(watcher)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream::~Stream() = default;

Stream changes(const std::vector<std::filesystem::path>& folders, platform::async::Executor main) {
  auto [stream, writer] = platform::async::AsyncStream<Change>::make();
  auto watcher = std::make_unique<Stream::Watcher>();
  constexpr uint32_t events =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;
  for (const auto& folder : folders) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) continue;
    if (::inotify_add_watch(fd, folder.c_str(), events) < 0) {
      ::close(fd);  // missing or unreadable: left out
      continue;
    }
    watcher->folders.push_back(fd);
  }
  watcher->stop = ::eventfd(0, EFD_CLOEXEC);
  watcher->thread = std::thread([raw = watcher.get(), writer = std::move(writer), main]() mutable { raw->run(std::move(writer), main); });
  return Stream(std::move(stream), std::move(watcher));
}

}  // namespace tamsel::app::settings_rows::ModWatch
