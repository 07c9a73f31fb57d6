#pragma once
// PendingWatchReports: the durable outbox every watch report travels through. A report (a payload
// and whether playback stopped) is stored in the outbox file at once and delivered in the
// background by the owner's transport: the entry's flags decide whether it goes as start, progress
// or stop; one pending report per title (the newest); failures back off 2, 4, 8, 16 s and the fifth
// parks the entry until the next replay; a report whose account is not signed in parks at once.
// What the file holds survives a quit or a crash and is restored as stopped reports, due at once.
//
// It knows nothing of servers or accounts: opaque texts, a position, flags, dates from `now` (wall
// time, seconds since 2001), waits on `clock`, bytes handed to `save` and lines to `note`. The file
// stores no credential: the transport finds the sign-in by the payload's scope at delivery time.
//
// Main actor only: the operations, the worker and the bookkeeping after each transport call. The
// transport suspends the worker, during which enqueue, replay and transport changes may run, so an
// outcome is matched to the list by entry id (or by session key and stop flag, for a failure).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "platform/os/uuid.h"

namespace tamsel::player {

class PendingWatchReports : public std::enable_shared_from_this<PendingWatchReports> {
 public:
  enum class Event { start, progress, stop };
  static std::string_view name(Event event);

  struct Payload {
    std::string scope;  // the account: 64 lower-case hexadecimal digits, only compared here
    std::string item;
    std::optional<std::string> source{};
    std::optional<std::string> session{};
    double position = 0;  // seconds
    bool paused = false;
    std::optional<int> audio{};
    std::string method = "DirectPlay";
    bool operator==(const Payload&) const = default;
    // Finite, not negative, below 900,000,000,000 s (its ticks fit 64 bits); each text ≤ 512 bytes.
    bool valid() const;
  };

  struct Entry {
    platform::Uuid id;
    Payload payload;
    bool stopped = false;
    bool started = false;
    int attempts = 0;
    double due = 0;      // seconds since 2001
    double updated = 0;  // seconds since 2001: when enqueued; the age limit counts from here
    bool operator==(const Entry&) const = default;
  };

  struct TransportFailure {
    bool cancelled = false;
    std::string description;
  };
  // true: accepted; false: no matching signed-in account; failure: anything else.
  using Transport = std::function<platform::async::Async<std::expected<bool, TransportFailure>>(Event, Payload)>;
  using Save = std::function<std::expected<void, std::string>(std::string_view bytes)>;
  using Note = std::function<void(const std::string&)>;
  using Now = std::function<double()>;

  static constexpr std::size_t capacity = 32;
  static constexpr std::size_t maxFileBytes = 524'288;
  static constexpr double maxAge = 604'800;  // 7 days
  static constexpr int parkedAttempts = 5;

  // `init(data:now:save:note:)`: restores the entries of `data` (the file's bytes, none when
  // unreadable); installs no transport and starts nothing.
  static std::shared_ptr<PendingWatchReports> make(std::optional<std::string> data, Now now, Save save, Note note,
                                                   platform::async::MainActor& mainActor, platform::Clock& clock);
  ~PendingWatchReports();

  // Stores a report, persists and wakes the worker; an invalid payload changes nothing.
  void enqueue(const Payload& payload, bool stopped);
  // Installs `transport`, makes every entry due now with no failed attempts, wakes the worker.
  void replay(Transport transport);
  // Installs `transport` and wakes the worker.
  void setTransport(Transport transport);
  // Tries one delivery: true when something was sent (whatever the outcome), false when nothing was due.
  platform::async::Async<bool> attempt(Transport transport);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<std::string>& acknowledged() const { return acknowledged_; }
  bool working() const { return worker_.has_value(); }

  // The file's form: one compact JSON array of entries, oldest first.
  static std::string encode(std::span<const Entry> entries);
  // Entries of a file, or none when it does not decode as a whole.
  static std::optional<std::vector<Entry>> decode(std::string_view bytes);
  static std::string sessionKey(const Payload& payload);

 private:
  PendingWatchReports(Now now, Save save, Note note, platform::async::MainActor& mainActor, platform::Clock& clock);
  void acknowledge(const Payload& payload);
  void unacknowledge(const std::string& key);
  void persist();
  void kick();
  void pruneAged();
  static platform::async::Async<void> work(std::weak_ptr<PendingWatchReports> weak);

  std::vector<Entry> entries_;
  std::vector<std::string> acknowledged_;
  Save save_;
  Note note_;
  Now now_;
  platform::async::MainActor& mainActor_;
  platform::Clock& clock_;
  std::optional<platform::async::Task<void>> worker_;
  bool sleeping_ = false;  // the worker waits on the clock, no attempt in flight
  Transport transport_;
};

}  // namespace tamsel::player
