#pragma once
// A defaults suite: the key-value settings that both programs read and write (the app-group suite
// and each program's standard suite). The suite named S is the file
// ($XDG_CONFIG_HOME or ~/.config)/tamsel/S.json, in a folder only this user may enter, mode 0600.
//
// Reads come from memory (a read every frame costs no file access); the memory follows the file
// through inotify on its folder, so each program sees the other's writes within moments. Writes
// change memory at once and reach the file shortly after, coalesced: under the suite's advisory
// lock the writer re-reads the file, applies its own changes on top (so no key another program
// wrote meanwhile is lost) and replaces it atomically. flush() writes now; call it before exit.
//
// Threads: every member may be called from any thread. Observers run on the executor they name,
// never under the suite's lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/async/executor.h"
#include "platform/os/clock.h"
#include "platform/defaults/defaults_value.h"

namespace tamsel::platform {

struct SuiteState;

struct DefaultsError {
  std::string message;
  std::string description() const { return message; }
};

class UserDefaults {
 public:
  // How long a write waits for more writes to join it.
  static constexpr Clock::Duration kCoalescing = std::chrono::milliseconds(20);
  // After a failed write (a full disk) the pending changes are written again this long after.
  static constexpr Clock::Duration kRetry = std::chrono::seconds(30);

  // The suite `suite` in this user's config folder. Fails when it cannot be opened: the folder or
  // file is unusable (another owner), or a file that cannot be read cannot be set aside. An
  // unreadable file (a link to anything but a regular file of this user, a FIFO, a device, a
  // folder, past the size limit, not readable) or a malformed one is kept aside as
  // "<name>.json.bad" (".2.bad" and on), logged and told (keptAside, tellKeptAsideTo), and the
  // suite opens on its defaults. `clock` times the coalesced writes. Opening one suite twice in a
  // process gives the same object.
  static std::expected<std::shared_ptr<UserDefaults>, DefaultsError> open(std::string_view suite, Clock& clock);
  // The same in `folder` (tests, and callers with their own folder).
  static std::expected<std::shared_ptr<UserDefaults>, DefaultsError> openIn(const std::filesystem::path& folder,
                                                                            std::string_view suite, Clock& clock);
  // The suite files this process kept aside, in order, for the views that say so.
  struct KeptAside {
    std::filesystem::path file;
    std::filesystem::path aside;
    std::string reason;
  };
  static std::vector<KeptAside> keptAside();
  // Where the program's own log hears of each suite file kept aside; those kept aside before are
  // told at once. Set when a program starts, before it opens a suite.
  static void tellKeptAsideTo(std::function<void(const KeptAside&)> tell);

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Typed reads. A boolean or number read of a missing key (or of a string, data, list or dictionary)
  // gives false or 0; a boolean reads as 0 or 1, a number as its boolean value (non-zero), a double
  // as an integer towards zero (clamped). A string, data, list, dictionary or date read of a missing key
  // or of another kind gives nothing; strings and numbers are never converted into each other.
  bool boolForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  std::optional<DefaultsArray> arrayForKey(std::string_view key) const;
  // A list whose elements are all strings, else nothing.
  std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
  std::optional<DefaultsDictionary> dictionaryForKey(std::string_view key) const;
  std::optional<Date> dateForKey(std::string_view key) const;
  // Bytes stored as data; nothing for a string (or any other kind), as for a missing key.
  std::optional<DefaultsData> dataForKey(std::string_view key) const;
  // Whatever is stored (whether any value is).
  std::optional<DefaultsValue> objectForKey(std::string_view key) const;
  // Every key and value (the copy pass of a migration).
  DefaultsDictionary dictionaryRepresentation() const;
  // Hands the stored value (null when none) to `read` where it lies, under the suite's lock, so
  // that a read on every key press copies nothing. `read` must not call into this suite.
  template <class Read>
  void readInPlace(std::string_view key, Read&& read) const {
    visit(key, [](const DefaultsValue* value, void* context) { (*static_cast<std::remove_reference_t<Read>*>(context))(value); },
          &read);
  }

  // Stores `value` under `key`. Refused (nothing changes) for a value the file cannot hold: a
  // non-finite double, or a string or key that is not UTF-8.
  std::expected<void, DefaultsError> set(DefaultsValue value, std::string_view key);
  void removeObject(std::string_view key);
  // Writes every change made so far to the file before returning.
  std::expected<void, DefaultsError> flush();

  // Calls `changed` on `executor` once per change of any key, made here or by another process,
  // while the returned token lives.
  class Observation {
   public:
    Observation() = default;
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&&) noexcept = default;
    ~Observation();
    struct Entry;

   private:
    friend class UserDefaults;
    Observation(std::weak_ptr<struct SuiteState> suite, std::shared_ptr<Entry> entry);
    std::weak_ptr<SuiteState> suite_;
    std::shared_ptr<Entry> entry_;
  };
  [[nodiscard]] Observation addObserver(async::Executor executor, std::function<void()> changed);

  const std::filesystem::path& path() const;

 private:
  explicit UserDefaults(std::shared_ptr<SuiteState> state);
  void visit(std::string_view key, void (*read)(const DefaultsValue*, void*), void* context) const;
  std::shared_ptr<SuiteState> state_;  // shared with the writer queue's and the watcher's work
};

}  // namespace tamsel::platform
