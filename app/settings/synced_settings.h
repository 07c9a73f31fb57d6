#pragma once
// Three settings that follow the user between machines through the cloud key-value store: the
// chosen dictation languages, the history layout of the recogniser's prompt and whether the
// personal vocabulary is used. Each lives in the app-group defaults as usual; SyncedSettings
// mirrors it into the store entry "settings.v1.<key>" = {"at": seconds since 1970, "v": value} and
// brings other machines' changes back into the defaults, the later change winning. The local time
// of a key's last change is the app-group double "settings.sync.at.<key>".
//
// Code that changes one of the three writes the defaults first, then calls published(key).
//
// Threads: published() and each reconciliation run under one plain lock, so two never interleave;
// `log` is called under it, `onChange` after it is released. The platform store's notices arrive
// on its own queue, so reconciliations and onChange may run on any thread: a callback that touches
// the interface moves to the main thread itself.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cloud_kv/cloud_kv.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app {

// The cloud store as the synced settings use it. The platform's store conforms through
// PlatformKeyValueStore and is the only one whose changes are observed.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  // The entry under `key` when it is a dictionary.
  virtual std::optional<platform::DefaultsDictionary> dictionary(std::string_view key) const = 0;
  // Stores `value` (none removes the entry).
  virtual void set(std::optional<platform::DefaultsValue> value, std::string_view key) = 0;
  // Asks for an exchange with the other machines soon.
  virtual bool synchronize() = 0;
  // The platform store behind this one, whose external changes can be observed; none otherwise.
  virtual platform::CloudKeyValueStore* observable() { return nullptr; }
};

class PlatformKeyValueStore final : public KeyValueStore {
 public:
  explicit PlatformKeyValueStore(std::shared_ptr<platform::CloudKeyValueStore> store) : store_(std::move(store)) {}
  std::optional<platform::DefaultsDictionary> dictionary(std::string_view key) const override {
    return store_->dictionaryForKey(key);
  }
  void set(std::optional<platform::DefaultsValue> value, std::string_view key) override { store_->set(std::move(value), key); }
  bool synchronize() override { return store_->synchronize(); }
  platform::CloudKeyValueStore* observable() override { return store_.get(); }

 private:
  std::shared_ptr<platform::CloudKeyValueStore> store_;
};

class SyncedSettings : public std::enable_shared_from_this<SyncedSettings> {
 public:
  enum class Key { languages, historyLayout, personalVocabulary };
  static constexpr Key allKeys[] = {Key::languages, Key::historyLayout, Key::personalVocabulary};
  static constexpr std::string_view storePrefix = "settings.v1.";
  static constexpr std::string_view timestampPrefix = "settings.sync.at.";

  // The defaults key: "languages.selected", "tamsel.asr.historyLayout", "tamsel.asr.personalVocabulary".
  static std::string_view rawValue(Key key);
  static std::optional<Key> parseKey(std::string_view raw);
  static std::string storeKey(Key key) { return std::string(storePrefix) + std::string(rawValue(key)); }
  static std::string timestampKey(Key key) { return std::string(timestampPrefix) + std::string(rawValue(key)); }

  // `now`: wall-clock seconds since 1970.
  static std::shared_ptr<SyncedSettings> make(std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<KeyValueStore> store,
                                              std::function<double()> now = wallClockSeconds);
  // Over the app-group suite named `appGroup` and the platform store; none when the suite cannot be opened.
  static std::shared_ptr<SyncedSettings> make(std::string_view appGroup, std::shared_ptr<platform::CloudKeyValueStore> store,
                                              platform::Clock& clock);
  static double wallClockSeconds();

  // Set both before start().
  std::function<void(Key)> onChange;
  std::function<void(std::string_view)> log;

  // Observes the platform store's external changes (once; no other store is observed), asks the
  // store to synchronise and reconciles every key.
  void start();
  // After a local change of `key` in the defaults (or its removal): pushes it to the store unless
  // the store already holds the same value.
  void published(Key key);
  // Brings the defaults and the store entry of `key` into agreement, the newer side winning.
  void reconcile(Key key);

  // The "v" of the key's entry in `store`; none when there is no entry or no value.
  static std::optional<platform::DefaultsValue> storeValue(Key key, const KeyValueStore& store);

  SyncedSettings(std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<KeyValueStore> store, std::function<double()> now);

 private:
  // Under the lock; whether the defaults changed.
  bool reconcileLocked(Key key);
  void writeEntry(Key key, const std::optional<platform::DefaultsValue>& value, double at);
  void say(std::string line) const;

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<KeyValueStore> store_;
  std::function<double()> now_;
  std::mutex lock_;
  std::optional<platform::CloudKeyValueStore::Observation> observer_;
};

}  // namespace tamsel::app
