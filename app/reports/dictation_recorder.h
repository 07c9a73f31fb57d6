#pragma once
// DictationRecorder: the report recordings of dictations, as sessions reach them. A session marks
// its recogniser session's key for a report when it writes into one of this application's own
// report fields, and closes the key's recording when it completes. Recording itself (the driver's
// files, the later field check) belongs to the recordings area; here it comes in as a function that
// receives each completion and does nothing unless one is given.
//
// Threads: every member may be called from any thread; `mutex_` guards the marked keys only, and
// the log and the completion function run outside it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/os/uuid.h"

namespace tamsel::platform {
class UserDefaults;
}

namespace tamsel::app::reports {

class DictationRecorder {
 public:
  static constexpr std::string_view recordKey = "diagnostics.recordDictations";

  // What a completing session says of its recording.
  struct Completion {
    std::string key;
    std::string text;
    bool submitted = false;
    std::string mode;  // "commit", "cancel", "failed" or "aborted"
    std::optional<std::int32_t> pid;
    std::optional<std::string> app;
    bool forReport = false;  // the key was marked for a report
    bool operator==(const Completion&) const = default;
  };

  // `log` writes one text-log line (prefix "APP"); `recorder` receives completions.
  explicit DictationRecorder(std::function<void(std::string_view)> log,
                             std::function<void(const Completion&)> recorder = {});

  // Whether dictations are recorded: only in canary builds, and there only when the suite holds a
  // number (or boolean) under "diagnostics.recordDictations" whose boolean value is true.
  static bool enabled(const platform::UserDefaults* suite, bool canary);

  // Remembers that `key`'s recording belongs to a report of `sessionID` and logs "DICTREC: …".
  void markForReport(std::string_view key, const platform::Uuid& sessionID);
  bool isMarkedForReport(std::string_view key) const;
  // Closes `key`'s recording with what became of the text; the key's report mark ends with it.
  void complete(std::string_view key, std::string text, bool submitted, std::string mode,
                std::optional<std::int32_t> pid, std::optional<std::string> app);

 private:
  std::function<void(std::string_view)> log_;
  std::function<void(const Completion&)> recorder_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> markedForReport_;
};

}  // namespace tamsel::app::reports
