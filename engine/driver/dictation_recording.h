#pragma once
// DictationRecording: one dictation on disk, in <base>/<UTC day>/<UTC time stamp>/: "audio.wav"
// (32-bit float mono 16 kHz, its header fixed up when the audio is finished), "events.jsonl" (one
// DictationRecord per line) and, when the dictation was primed with voiced history, "history.wav".
// Opening checks the store's day and total byte caps (pruning old recordings) on the caller's thread;
// everything after it runs on the recording's own serial queue, so callers never wait for the disk.
// Folders are made 0700 and files 0600: journals hold dictated text and other applications' text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/driver/dictation_pulse.h"
#include "engine/driver/dictation_record.h"
#include "platform/os/clock.h"

namespace tamsel::engine {

struct DictationRecordingOptions {
  std::filesystem::path base{};
  std::string route{};
  std::optional<std::string> model{};
  std::optional<int64_t> pulseMs{};
  std::optional<std::string> language{};
  std::string build{};
  std::optional<DictationPolicies> policies{};
  std::optional<std::string> device{};
  std::optional<std::string> client{};
  int64_t maxBytesPerDay = 0;
  int64_t maxBytesTotal = 0;
};

class DictationRecording {
 public:
  static constexpr int64_t maxBytesPerDayDefault = 536870912;  // 512 MiB
  static constexpr int64_t maxBytesTotalDefault = 2147483648;  // 2 GiB
  static constexpr std::string_view uploadedMarker = "uploaded.json";
  static constexpr std::string_view queueLabel = "org.tamsel.dictation-recording";

  using Report = std::function<void(const std::string&)>;
  // Where every recording's "DICTREC " lines go, and who is told why a recording was refused or its
  // audio stopped; both are called from any thread. Unset: no report.
  static void setLogger(Report logger);
  static void setOnStop(Report onStop);
  // The corpus-keeping pruning mode, and the marker file that protects an unuploaded recording in it.
  static void setKeepUnuploaded(bool keep);
  static void setKeepMarker(std::optional<std::string> name);

  // Opens a recording; none when a cap refuses it or its files cannot be made. `clock` times every
  // record's `t` and the totals cache, and must outlive the recording; `wallTime` names the folders.
  static std::shared_ptr<DictationRecording> open(const DictationRecordingOptions& options, platform::Clock& clock,
                                                  std::chrono::system_clock::time_point wallTime =
                                                      std::chrono::system_clock::now());

  DictationRecording(const DictationRecording&) = delete;
  DictationRecording& operator=(const DictationRecording&) = delete;
  ~DictationRecording();

  // Every operation below takes its time now and queues its work; it returns before the write.
  void append(std::span<const float> samples);  // remembered as an append for the next journal line
  void audio(std::span<const float> samples);
  void mailbox(int64_t sid);
  void pulse(const DictationPulse& pulse);
  void remote(const std::string& text, bool final);
  void ended();
  void inserted(const std::string& text, bool submitted, std::optional<std::string> app, const std::string& mode);
  void kept(std::optional<bool> kept, double after);
  void finishAudio();
  void close();
  // Blocks until every step queued so far has run; never call it from the recording's queue.
  void drain();

  const std::filesystem::path& directory() const { return directory_; }

  // The time in UTC to the second: "2026-12-14T23:00:39Z" (folder names replace its ":" with "-").
  static std::string internetDateTime(std::chrono::system_clock::time_point wallTime);
  // The 44-byte WAVE header for `samples` 32-bit float mono 16 kHz samples.
  static std::array<uint8_t, 44> wavHeader(int64_t samples);
  // The bytes of every file inside `folder`, at any depth; 0 when it cannot be listed.
  static int64_t size(const std::filesystem::path& folder);
  // Deletes old recordings until the store fits `maxBytesTotal`; gives the bytes that remain.
  static int64_t prune(const std::filesystem::path& base, int64_t maxBytesTotal);

  struct State;

 private:
  DictationRecording(std::shared_ptr<State> state, std::filesystem::path directory, platform::Clock& clock,
                     platform::Clock::Instant started);
  double elapsed() const;
  void write(DictationRecord record);

  std::shared_ptr<State> state_{};  // shared with the queued steps
  std::filesystem::path directory_{};
  platform::Clock& clock_;
  platform::Clock::Instant started_;
};

}  // namespace tamsel::engine
