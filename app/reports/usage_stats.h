#pragma once
// UsageStats: how much the user has dictated (dictations, words, seconds of talking, and since
// when), kept in "usage-stats.json" in the application's support folder, and UsageStatsFile, which
// adds one committed dictation to that file from any thread and announces the change.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/user_folders.h"
#include "platform/session/notification_center.h"

namespace tamsel::app {

struct UsageStats {
  using Date = std::chrono::system_clock::time_point;

  std::int64_t dictations = 0;
  std::int64_t words = 0;
  double talkingSeconds = 0;
  Date since{};  // whole seconds (ISO-8601 in the file)
  bool operator==(const UsageStats&) const = default;

  // Posted with no object after the file has been written.
  static constexpr std::string_view changed = "org.tamsel.usageStatsChanged";
  static constexpr std::string_view fileName = "usage-stats.json";

  // The one lock of the process that every reader and writer of the file holds while it reads or
  // writes it.
  static std::mutex& lock();
  // "usage-stats.json" in the support folder ("Tamsel", or "Tamsel Canary") of the user's data
  // folder.
  static std::expected<std::filesystem::path, platform::FolderError> url();

  // The whitespace-separated words of a text (Unicode White_Space separates).
  static std::int64_t wordCount(std::string_view text);

  // The JSON form: the four fields under their own names, `since` as "2026-12-17T13:47:00Z";
  // talkingSeconds must be finite.
  std::string encoded() const;
  // Strict: an object with exactly those types (counts whole and not negative, a date in ISO-8601
  // with "Z" or an offset); the error says what is wrong.
  static std::expected<UsageStats, std::string> decode(std::string_view text);
};

class UsageStatsFile {
 public:
  // `now` gives the date of a fresh record; `textLog` (may be unset) takes the "STATS: …" line of a
  // failed save.
  UsageStatsFile(std::filesystem::path path, platform::session::NotificationCenter& notifications,
                 std::function<UsageStats::Date()> now, std::function<void(std::string_view)> textLog = {});

  // Adds one dictation of `text` lasting `seconds` and posts UsageStats::changed. Any thread; never
  // fails towards the caller: a missing, unreadable or malformed file starts a fresh record (logged),
  // and a failed write (a full disk) leaves the old file whole, says so once until a save goes
  // through ("STATS: could not save usage-stats.json: …"), keeps the dictation for the next save,
  // and still posts, so observers reload the old totals.
  void record(std::string_view text, double seconds) const;
  // The stored statistics, or a fresh record when there are none readable.
  UsageStats read() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  UsageStats readLocked() const;

  std::filesystem::path path_;
  platform::session::NotificationCenter& notifications_;
  std::function<UsageStats::Date()> now_;
  std::function<void(std::string_view)> textLog_;
  // Under UsageStats::lock(): the dictations whose save failed, added to the next one.
  mutable std::int64_t unsavedDictations_ = 0;
  mutable std::int64_t unsavedWords_ = 0;
  mutable double unsavedSeconds_ = 0;
  mutable bool failing_ = false;
};

}  // namespace tamsel::app
