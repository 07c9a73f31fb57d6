#include "platform/os/process_exit.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/os/clock_wait.h"
#include "platform/os/unique_fd.h"

namespace tamsel::platform {

bool processEnded(int pidfd) {
  if (pidfd < 0) return true;
  pollfd entry{pidfd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, 0);
  return ready != 0;  // readable, or a pidfd that cannot be polled
}

bool waitForProcessesToEnd(std::span<const int> pidfds, Clock& clock, Clock::Instant deadline) {
  auto allEnded = [&] { return std::all_of(pidfds.begin(), pidfds.end(), processEnded); };
  if (allEnded()) return true;
  int stopPipe[2];
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return allEnded();
  UniqueFd stopRead(stopPipe[0]), stopWrite(stopPipe[1]);

  std::mutex lock;
  std::condition_variable_any changed;
  bool ended = false;
  // The watcher polls the pidfds in the kernel until all have ended or the wait is given up.
  std::thread watcher([&] {
    std::vector<pollfd> entries;
    for (int pidfd : pidfds) entries.push_back({pidfd, POLLIN, 0});
    entries.push_back({stopRead.get(), POLLIN, 0});
    for (;;) {
      std::size_t open = 0;
      for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        if (entries[i].fd >= 0 && processEnded(entries[i].fd)) entries[i].fd = -1;
        open += entries[i].fd >= 0 ? 1 : 0;
      }
      if (open == 0) break;
      if (::poll(entries.data(), entries.size(), -1) < 0 && errno != EINTR) break;
      if (entries.back().revents != 0) return;
    }
    std::lock_guard guard(lock);
    ended = true;
    changed.notify_all();
  });
  {
    std::unique_lock guard(lock);
    waitUntil(changed, guard, clock, deadline, [&] { return ended; });
  }
  const char stop = 1;
  (void)!::write(stopWrite.get(), &stop, 1);
  watcher.join();
  return allEnded();
}

}  // namespace tamsel::platform
