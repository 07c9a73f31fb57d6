#pragma once
// Resume points of files played from the local disk, which have no server to remember them: per
// file (keyed by the SHA-256 of its identity, so an edited file starts afresh) the position, the
// duration, whether it was watched to the end and when the record changed. Kept in the standard
// user defaults under "player.local-resume.v1" as JSON bytes, at most 500 records, never mirrored.
// Main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "player/media/byte_source.h"

namespace tamsel::player {

class LocalPlaybackResume {
 public:
  struct Record {
    double position = 0;  // seconds
    std::optional<double> duration{};
    bool completed = false;
    double updated = 0;  // seconds since 2001-01-01 00:00 UTC
    bool operator==(const Record&) const = default;
  };
  static constexpr std::string_view storageKey = "player.local-resume.v1";
  static constexpr std::size_t maxRecords = 500;

  // Loads the stored records; unreadable data reads as none (and stays until the next save).
  explicit LocalPlaybackResume(std::shared_ptr<platform::UserDefaults> defaults);

  // 64 lower-case hexadecimal digits of the SHA-256 of the file's resume identity.
  static std::string key(const FileByteSource& file);
  // Seconds to start from; 0 for an unknown, completed or finished file.
  double position(const std::string& key) const;
  // Ignored unless the position is finite and not negative and the duration absent or positive.
  void save(const Record& record, const std::string& key);

  // Follows one playback of one file and saves its record: at once on the first report of growing
  // watched time, then at most every 5 s on `clock`, and at once on closing.
  class Session {
   public:
    using Now = std::function<double()>;  // wall time, seconds since 2001
    Session(LocalPlaybackResume& store, std::string key, platform::Clock& clock, Now now);
    void checkpoint(double position, std::optional<double> duration, bool reachedEnd, double watched, bool closing);

   private:
    LocalPlaybackResume& store_;
    std::string key_;
    platform::Clock& clock_;
    Now now_;
    double watched_ = 0;
    double position_;
    std::optional<double> duration_{};
    bool completed_ = false;
    bool changed_ = false;
    std::optional<platform::Clock::Instant> lastSaved_{};
  };

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::map<std::string, Record> records_;
};

}  // namespace tamsel::player
