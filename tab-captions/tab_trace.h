#pragma once
// The optional debugging record of the tab caption service: "events.jsonl" (one TabTraceEvent per
// line) and "run-N.f32" (a run's raw little-endian float32 audio at 16 kHz, no header) in one folder.
// The folder is made 0700 and its files 0600: they hold tabs' audio and transcripts in the clear.
//
// Every write runs on the trace's serial queue "org.tamsel.player.tab-trace", in the order queued:
// callers (several hosts' queues, the inference queue, segment tasks) never wait for the disk except
// in flush(). Nothing depends on the trace and it never ends the program: a failed write loses its
// lines, and a flush that cannot bring a file to the disk says so in the error log.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/serial_queue.h"
#include "platform/os/unique_fd.h"
#include "tab-captions/tab_trace_event.h"

namespace tamsel::tab_captions {

class TabTrace {
 public:
  // Receives the error lines ("trace event: …"); by default the log's "tab-trace" category.
  using ErrorLog = std::function<void(std::string_view)>;

  // Makes the folder (and its parents) and a new, empty events file, replacing an earlier one.
  // Fails, naming the step and the path, when either cannot be made.
  static std::expected<std::unique_ptr<TabTrace>, std::string> open(const std::filesystem::path& directory,
                                                                   ErrorLog errorLog = {});
  // Waits for what is queued, then closes every file.
  ~TabTrace();
  TabTrace(const TabTrace&) = delete;
  TabTrace& operator=(const TabTrace&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  // Queued; an event that cannot be encoded (a non-finite number) is dropped with one error line.
  void record(TabTraceEvent event);
  // Queued; the run's file is made at its first samples ("run-N.f32", replacing an earlier one).
  void audio(std::int64_t run, std::vector<float> samples);
  // Waits until everything queued before it is written, then syncs every file to storage. Never
  // called from the trace's own queue.
  void flush();

 private:
  TabTrace(std::filesystem::path directory, int events, ErrorLog errorLog);
  // Runs `work` on the queue and waits for it.
  void onQueueAndWait(std::function<void()> work);

  std::filesystem::path directory_;
  platform::SerialQueue queue_{"org.tamsel.player.tab-trace"};
  platform::UniqueFd events_;                      // queue only
  std::map<std::int64_t, platform::UniqueFd> audio_;  // queue only
  ErrorLog errorLog_;
};

}  // namespace tamsel::tab_captions
