#pragma once
// DictationRecorder: the application's policy over the recordings the speech engine writes. It
// decides which dictations are recorded and where (the kept folder, or the report folder for a
// dictation marked for a report), holds each open recording from the engine's first audio until the
// session completes it, finishes it with what became of its text and, for a committed text the user
// did not submit, whether that text was still in the focused field 30 s later. It also counts,
// clears and empties the kept folder.
//
// Threads: every member may be called from any thread. `mutex_` guards the open recordings and the
// report marks, each use a single lookup, insertion or removal; nothing else runs under it. The kept
// check reads the field on "org.tamsel.dictation-recorder-ax" (on the main queue for this
// process's own fields); DictationReports::changed is posted from the main queue.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/async/serial_queue.h"
#include "platform/os/uuid.h"

namespace tamsel::common {
class BundleInfo;
}
namespace tamsel::engine {
class DictationRecording;
}
namespace tamsel::platform {
class Clock;
class MainQueue;
class UserDefaults;
namespace accessibility {
class Accessibility;
}
namespace session {
class NotificationCenter;
}
}  // namespace tamsel::platform

namespace tamsel::app::reports {

class RecordingHealth;

class DictationRecorder {
 public:
  static constexpr std::string_view recordKey = "diagnostics.recordDictations";
  static constexpr std::string_view axQueueLabel = "org.tamsel.dictation-recorder-ax";
  static constexpr std::string_view declined = "the recording's files could not be made";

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

  // The two folders, under the support folder ("Tamsel" or "Tamsel Canary") of `data`.
  struct Folders {
    std::filesystem::path directory;        // ".../dictations": kept recordings
    std::filesystem::path reportDirectory;  // ".../report-dictations"
    static Folders under(const std::filesystem::path& data, std::string_view supportFolderName);
  };

  struct Environment {
    std::function<void(std::string_view)> log;  // one text-log line
    platform::Clock& clock;                     // times the kept check and the report notice
    platform::MainQueue& main;
    platform::accessibility::Accessibility* accessibility = nullptr;  // none: kept stays unknown
    platform::session::NotificationCenter* center = nullptr;          // posts DictationReports::changed
    RecordingHealth* health = nullptr;
    Folders folders{};
    // Whether "Record dictations" is on (enabled() of the app-group suite), and whether the corpus
    // keeps dictations; unset: off.
    std::function<bool()> recordDictations{};
    std::function<bool()> corpusOn{};
    // Told after each completed recording, and each abandoned one not made for a report, while the
    // corpus is on.
    std::function<void()> corpusSessionClosed{};
    // Told of every completion, recorded or not (the session's tests watch it).
    std::function<void(const Completion&)> observer{};
  };

  explicit DictationRecorder(Environment environment);
  // A recorder that opens nothing: it marks keys and tells `observer` of completions (for programs and
  // tests without recordings).
  explicit DictationRecorder(std::function<void(std::string_view)> log,
                             std::function<void(const Completion&)> observer = {});

  // Whether dictations are recorded: only in canary builds, and there only when the suite holds a
  // number (or boolean) under "diagnostics.recordDictations" whose boolean value is true.
  static bool enabled(const platform::UserDefaults* suite, bool canary);

  // Remembers that `key`'s recording belongs to a report of `sessionID` and logs "DICTREC: …".
  void markForReport(std::string_view key, const platform::Uuid& sessionID);
  bool isMarkedForReport(std::string_view key) const;

  // The engine's questions on a dictation's first audio. `base`: where to record `key` (the report
  // folder when marked, the kept folder when recording or the corpus is on, else none). `opened`:
  // what the writer made of it (none: declined); keeps it open for `key` and, for a report, writes
  // "report-session.json" ([key, inference id, report session id]) into its folder.
  std::optional<std::filesystem::path> base(std::string_view key) const;
  void opened(std::string_view key, const std::string& inferenceID, std::shared_ptr<engine::DictationRecording> recording);

  // Finishes `key`'s recording with what became of the text; the key's report mark ends with it.
  void complete(std::string_view key, std::string text, bool submitted, std::string mode,
                std::optional<std::int32_t> pid, std::optional<std::string> app);
  // Closes `key`'s recording without a delivery (`ended`: its audio was ended already).
  void abandon(std::string_view key, bool ended);

  // Deletes the kept recordings that may go (not open, unchanged for 35 s, uploaded when the corpus
  // is on) and stray files; answers how many recordings were deleted.
  int clear();
  // The kept recordings (entries of the day folders not beginning with ".").
  int count() const;
  // Empties the kept folder (with the corpus on: clear(), so unuploaded recordings stay).
  void deleteAll();

  // The build a recording names: "linux " + short version + " (" + build number + ")", each missing
  // value as "?" (the platform's name where the recordings of other systems carry theirs).
  static std::string build(const common::BundleInfo& info);

  // Lower case, with every run of Unicode white space one space and none at either end.
  static std::string normalised(std::string_view text);

 private:
  // Removes `key`'s open recording (if any) and tells whether the key is marked for a report.
  std::pair<std::shared_ptr<engine::DictationRecording>, bool> take(std::string_view key);
  void keptCheck(std::shared_ptr<engine::DictationRecording> recording, std::int32_t pid, std::string text);
  void reportFinished(std::string_view key);
  bool corpusOn() const { return environment_.corpusOn && environment_.corpusOn(); }
  void log(std::string_view line) const {
    if (environment_.log) environment_.log(line);
  }

  Environment environment_;
  platform::SerialQueue axQueue_{std::string(axQueueLabel)};
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<engine::DictationRecording>, std::less<>> open_;
  std::map<std::string, platform::Uuid, std::less<>> reportSessions_;
};

}  // namespace tamsel::app::reports
