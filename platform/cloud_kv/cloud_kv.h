#pragma once
// The cloud key-value store: small values under keys that follow the user to their other machines.
// Reads and writes go to this machine's replica at once (also offline, or with no account); the
// replica is exchanged with the user's other machines in the background, and a change that another
// machine made arrives as an external-change notice with its reason and the keys it changed.
//
// Values are the defaults kinds (`DefaultsValue`). Limits, as the platform's: a key of 1 to 64
// bytes of UTF-8, at most 1024 keys and 1 MiB of keys and values in all. A key outside the limit
// is refused (logged, nothing stored); a set that takes the store past the count or size is kept
// here (reads give what was written) but not sent, and a quota-violation notice names the key.
//
// Notices run on the store's own serial queue, never under its lock, and only for what other
// machines did (a process never hears its own writes), a quota violation of its own excepted.
// Every member may be called from any thread, observers included.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/defaults/defaults_value.h"

namespace tamsel::platform {

struct CloudStoreChange {
  // The platform's reason codes.
  enum class Reason : int {
    server = 0,          // another machine changed values
    initialSync = 1,     // this machine joined an account that already held values
    quotaViolation = 2,  // a write of this machine is held back: the store is full
    accountChange = 3,   // the account (the shared folder) changed
  };
  Reason reason = Reason::server;
  std::vector<std::string> keys;  // the keys whose values changed (or were held back), ascending

  bool operator==(const CloudStoreChange&) const = default;
};
// "reason 0 [a, b]", for logs and test failures.
std::string describe(const CloudStoreChange& change);

struct CloudStoreLimits {
  static constexpr std::size_t maxKeyBytes = 64;
  static constexpr std::size_t maxKeys = 1024;
  static constexpr std::size_t maxTotalBytes = 1024 * 1024;  // keys and values, as sized below
};

// What a value counts towards the size limit: its bytes (text, data), 8 for a number or date, 1 for
// a truth value, and for a list or dictionary its elements (and their keys).
std::size_t cloudValueSize(const DefaultsValue& value);
// Whether `key` may be stored: 1 to 64 bytes of UTF-8; else the reason.
std::optional<std::string> cloudKeyProblem(std::string_view key);

class CloudKeyValueStore {
 public:
  virtual ~CloudKeyValueStore() = default;

  // What is stored under `key` (none when the key is missing).
  virtual std::optional<DefaultsValue> objectForKey(std::string_view key) const = 0;
  // Every key and value.
  virtual DefaultsDictionary dictionaryRepresentation() const = 0;
  // Stores `value` under `key`; none removes the key.
  virtual void set(std::optional<DefaultsValue> value, std::string_view key) = 0;
  // Asks for an exchange with the other machines now; answers whether the request was taken.
  virtual bool synchronize() = 0;
  // The signed-in account's identity (none: no account, the store keeps to this machine).
  virtual std::optional<std::string> ubiquityIdentityToken() const = 0;
  // Before exit: returns once the replica is on disk and what fits has gone to the shared side.
  virtual void flush() = 0;

  // Typed reads: the value when it is of that kind, else none.
  std::optional<DefaultsData> dataForKey(std::string_view key) const;
  std::optional<DefaultsDictionary> dictionaryForKey(std::string_view key) const;
  std::optional<std::string> stringForKey(std::string_view key) const;
  void setData(DefaultsData data, std::string_view key) { set(DefaultsValue(std::move(data)), key); }
  void removeObject(std::string_view key) { set(std::nullopt, key); }

  // Calls `changed` on the store's queue for each external-change notice while the token lives;
  // once it is gone no further call starts.
  class Observation {
   public:
    struct Entry;
    Observation() = default;
    explicit Observation(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    Observation(Observation&&) noexcept = default;
    Observation& operator=(Observation&&) noexcept;
    ~Observation();

   private:
    std::shared_ptr<Entry> entry_;
  };
  [[nodiscard]] virtual Observation addObserver(std::function<void(const CloudStoreChange&)> changed) = 0;
};

}  // namespace tamsel::platform
