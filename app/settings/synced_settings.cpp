#include "app/settings/synced_settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tamsel::app {
namespace {

using platform::DefaultsValue;
using Value = std::optional<DefaultsValue>;

// A number as a double; none for any other kind, and for a value that is not finite.
std::optional<double> number(const DefaultsValue* value) {
  if (value == nullptr) return std::nullopt;
  double result;
  if (const auto* d = value->get<double>())
    result = *d;
  else if (const auto* i = value->get<std::int64_t>())
    result = static_cast<double>(*i);
  else
    return std::nullopt;
  return std::isfinite(result) ? std::optional(result) : std::nullopt;
}

// Whether `value` has the kind the setting holds, so that the defaults' readers never meet another.
bool hasSettingKind(SyncedSettings::Key key, const DefaultsValue& value) {
  switch (key) {
    case SyncedSettings::Key::languages: {
      const auto* list = value.get<platform::DefaultsArray>();
      return list && std::ranges::all_of(*list, [](const DefaultsValue& v) { return v.get<std::string>() != nullptr; });
    }
    case SyncedSettings::Key::historyLayout:
      return value.get<std::string>() != nullptr;
    case SyncedSettings::Key::personalVocabulary:
      return value.get<bool>() != nullptr;
  }
  return false;
}

}  // namespace

std::string_view SyncedSettings::rawValue(Key key) {
  switch (key) {
    case Key::languages:
      return "languages.selected";
    case Key::historyLayout:
      return "tamsel.asr.historyLayout";
    case Key::personalVocabulary:
      return "tamsel.asr.personalVocabulary";
  }
  return {};
}

std::optional<SyncedSettings::Key> SyncedSettings::parseKey(std::string_view raw) {
  for (Key key : allKeys)
    if (rawValue(key) == raw) return key;
  return std::nullopt;
}

double SyncedSettings::wallClockSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

SyncedSettings::SyncedSettings(std::shared_ptr<platform::UserDefaults> defaults, std::shared_ptr<KeyValueStore> store,
                               std::function<double()> now)
    : defaults_(std::move(defaults)), store_(std::move(store)), now_(std::move(now)) {}

std::shared_ptr<SyncedSettings> SyncedSettings::make(std::shared_ptr<platform::UserDefaults> defaults,
                                                     std::shared_ptr<KeyValueStore> store, std::function<double()> now) {
  return std::make_shared<SyncedSettings>(std::move(defaults), std::move(store), std::move(now));
}

std::shared_ptr<SyncedSettings> SyncedSettings::make(std::string_view appGroup, std::shared_ptr<platform::CloudKeyValueStore> store,
                                                     platform::Clock& clock) {
  auto suite = platform::UserDefaults::open(appGroup, clock);
  if (!suite || !store) return nullptr;
  return make(*suite, std::make_shared<PlatformKeyValueStore>(std::move(store)));
}

std::optional<DefaultsValue> SyncedSettings::storeValue(Key key, const KeyValueStore& store) {
  auto entry = store.dictionary(storeKey(key));
  if (!entry) return std::nullopt;
  auto v = entry->find("v");
  return v == entry->end() ? std::nullopt : std::optional(v->second);
}

void SyncedSettings::say(std::string line) const {
  if (log) log(line);
}

void SyncedSettings::writeEntry(Key key, const Value& value, double at) {
  platform::DefaultsDictionary entry{{"at", DefaultsValue(at)}};
  if (value) entry.emplace("v", *value);
  Value stored(std::in_place, std::move(entry));
  store_->set(std::move(stored), storeKey(key));
  store_->synchronize();
}

void SyncedSettings::published(Key key) {
  std::lock_guard guard(lock_);
  const Value local = defaults_->objectForKey(rawValue(key));
  if (store_->dictionary(storeKey(key)) && storeValue(key, *store_) == local) return;
  const double t = now_();
  writeEntry(key, local, t);
  (void)defaults_->set(t, timestampKey(key));
  say("SETTINGS-SYNC published " + std::string(rawValue(key)));
}

bool SyncedSettings::reconcileLocked(Key key) {
  const std::string name(rawValue(key));
  const Value local = defaults_->objectForKey(name);
  const Value stamp = defaults_->objectForKey(timestampKey(key));
  const double localTime = number(stamp ? &*stamp : nullptr).value_or(local ? 1 : 0);

  const auto entry = store_->dictionary(storeKey(key));
  Value remote;
  double remoteTime = 0;
  if (entry) {
    if (auto at = entry->find("at"); at != entry->end()) remoteTime = number(&at->second).value_or(0);
    if (auto v = entry->find("v"); v != entry->end()) remote = v->second;
  }

  if (localTime < remoteTime) {
    if (remote == local) {
      (void)defaults_->set(remoteTime, timestampKey(key));
      return false;
    }
    if (remote && !hasSettingKind(key, *remote)) {
      say("SETTINGS-SYNC " + name + " from another device refused: not the setting's kind");
      return false;
    }
    if (remote) {
      if (auto written = defaults_->set(*remote, name); !written) {
        say("SETTINGS-SYNC " + name + " from another device refused: " + written.error().description());
        return false;
      }
    } else {
      defaults_->removeObject(name);
    }
    (void)defaults_->set(remoteTime, timestampKey(key));
    say("SETTINGS-SYNC " + name + " from another device");
    return true;
  }
  if (localTime > remoteTime && local) {
    writeEntry(key, local, localTime);
    say("SETTINGS-SYNC " + name + " to the store");
  }
  return false;
}

void SyncedSettings::reconcile(Key key) {
  bool changed;
  {
    std::lock_guard guard(lock_);
    changed = reconcileLocked(key);
  }
  if (changed && onChange) onChange(key);
}

void SyncedSettings::start() {
  {
    std::lock_guard guard(lock_);
    if (!observer_) {
      if (platform::CloudKeyValueStore* platformStore = store_->observable()) {
        observer_ = platformStore->addObserver([weak = weak_from_this()](const platform::CloudStoreChange& change) {
          auto self = weak.lock();
          if (!self) return;
          for (Key key : allKeys)
            if (std::ranges::find(change.keys, storeKey(key)) != change.keys.end()) self->reconcile(key);
        });
      }
    }
  }
  store_->synchronize();
  for (Key key : allKeys) reconcile(key);
}

}  // namespace tamsel::app
