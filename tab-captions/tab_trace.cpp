#include "tab-captions/tab_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>

#include "platform/base/check.h"
#include "platform/base/private_files.h"
#include "platform/os/logger.h"

namespace tamsel::tab_captions {

namespace {

// A new, empty file of its owner's only, never through a link.
int createPrivateFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::fchmod(fd, 0600);  // an earlier file of that name may have had other modes
  return fd;
}

// Writes everything or gives up: a full disk loses trace lines, nothing else.
void writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    bytes += done;
    size -= static_cast<std::size_t>(done);
  }
}

}  // namespace

std::expected<std::unique_ptr<TabTrace>, std::string> TabTrace::open(const std::filesystem::path& directory,
                                                                     ErrorLog errorLog) {
  if (auto made = platform::makePrivateFolder(directory); !made) {
    return std::unexpected("trace folder: " + made.error().description());
  }
  const auto eventsPath = directory / "events.jsonl";
  const int events = createPrivateFile(eventsPath);
  if (events < 0) return std::unexpected("trace events: open " + eventsPath.string() + ": " + std::strerror(errno));
  if (!errorLog) {
    errorLog = [logger = platform::Logger("org.tamsel.player", "tab-trace")](std::string_view line) {
      logger.error(line);
    };
  }
  return std::unique_ptr<TabTrace>(new TabTrace(directory, events, std::move(errorLog)));
}

TabTrace::TabTrace(std::filesystem::path directory, int events, ErrorLog errorLog)
    : directory_(std::move(directory)), events_(events), errorLog_(std::move(errorLog)) {}

TabTrace::~TabTrace() {
  onQueueAndWait([] {});  // queued work holds `this`
}

void TabTrace::record(TabTraceEvent event) {
  queue_.async([this, event = std::move(event)] {
    auto line = encodeTraceEvent(event);
    if (!line) {
      errorLog_("trace event: " + line.error());
      return;
    }
    line->push_back('\n');
    writeAll(events_.get(), line->data(), line->size());
  });
}

void TabTrace::audio(std::int64_t run, std::vector<float> samples) {
  queue_.async([this, run, samples = std::move(samples)] {
    auto file = audio_.find(run);
    if (file == audio_.end()) {
      const int fd = createPrivateFile(directory_ / ("run-" + std::to_string(run) + ".f32"));
      if (fd < 0) return;  // these samples are lost; the run's next ones try again
      file = audio_.emplace(run, fd).first;
    }
    static_assert(std::endian::native == std::endian::little, "the file holds little-endian floats, as this machine's");
    writeAll(file->second.get(), samples.data(), samples.size() * sizeof(float));
  });
}

void TabTrace::flush() {
  onQueueAndWait([this] {
    // What did not reach the disk is said, once a flush and file: the trace is what one reads after.
    const auto sync = [this](int fd, const std::string& name) {
      if (::fsync(fd) != 0) errorLog_("trace flush: " + name + ": " + std::strerror(errno));
    };
    sync(events_.get(), "events.jsonl");
    for (const auto& [run, fd] : audio_) sync(fd.get(), "run-" + std::to_string(run) + ".f32");
  });
}

void TabTrace::onQueueAndWait(std::function<void()> work) {
  TAMSEL_CHECK(!queue_.isCurrent(), "TabTrace: waited on from its own queue");
  std::promise<void> done;
  queue_.async([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

}  // namespace tamsel::tab_captions
