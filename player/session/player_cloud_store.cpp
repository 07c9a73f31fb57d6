#include "player/session/player_cloud_store.h"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/async/continuation.h"
#include "player/session/property_list.h"

namespace tamsel::player {
namespace {

using platform::CloudKeyValueStore;
using platform::DefaultsData;
using platform::DefaultsDictionary;
using platform::DefaultsValue;

constexpr std::string_view kPrefsPrefix = "player.prefs.";
constexpr std::string_view kChoicesPrefix = "player.choices.";
constexpr std::string_view kModified = ".modified";
constexpr std::string_view kV2 = ".v2";
constexpr std::string_view kSelectedLanguages = "settings.v1.languages.selected";

bool isOurs(std::string_view key) { return key.starts_with(kPrefsPrefix) || key.starts_with(kChoicesPrefix); }
bool isChoice(std::string_view key) { return key.starts_with(kChoicesPrefix); }
bool isCompanion(std::string_view key) { return key.ends_with(kModified) || key.ends_with(kV2); }
std::string plus(std::string_view key, std::string_view suffix) { return std::string(key) + std::string(suffix); }

double secondsSince1970(platform::Date date) {
  return std::chrono::duration<double>(date.time_since_epoch()).count();
}

// A cloud ".v2" entry: its dictionary when the data reads as one.
std::optional<DefaultsDictionary> entry(const DefaultsDictionary& map, std::string_view key) {
  const auto found = map.find(key);
  if (found == map.end()) return std::nullopt;
  const auto* data = found->second.get<DefaultsData>();
  if (!data) return std::nullopt;
  return readPropertyListEntry(*data);
}

std::optional<double> modifiedOf(const DefaultsDictionary& entry) {
  const auto found = entry.find("modified");
  if (found == entry.end()) return std::nullopt;
  const auto* time = found->second.get<double>();
  return time ? std::optional(*time) : std::nullopt;
}

std::optional<double> localTime(const platform::UserDefaults& defaults, std::string_view key) {
  const auto value = defaults.objectForKey(plus(key, kModified));
  const auto* time = value ? value->get<double>() : nullptr;
  return time ? std::optional(*time) : std::nullopt;
}

void store(platform::UserDefaults& defaults, std::string_view key, std::optional<DefaultsValue> value) {
  if (value) {
    (void)defaults.set(std::move(*value), key);
  } else {
    defaults.removeObject(key);
  }
}

// Keys newest first, equal times by key ascending.
std::vector<std::string> newestFirst(std::vector<std::pair<double, std::string>> timed) {
  std::sort(timed.begin(), timed.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<std::string> keys;
  for (auto& [time, key] : timed) keys.push_back(std::move(key));
  return keys;
}

}  // namespace

std::shared_ptr<PlayerCloudStore> PlayerCloudStore::make(std::shared_ptr<platform::UserDefaults> defaults,
                                                         CloudMaker cloud, Now now) {
  return std::shared_ptr<PlayerCloudStore>(new PlayerCloudStore(std::move(defaults), std::move(cloud), std::move(now)));
}

PlayerCloudStore::PlayerCloudStore(std::shared_ptr<platform::UserDefaults> defaults, CloudMaker cloud, Now now)
    : defaults_(std::move(defaults)), cloud_(std::move(cloud)), now_(std::move(now)) {}

void PlayerCloudStore::start() {
  std::lock_guard guard(lock_);
  if (started_) return;
  started_ = true;
  queue_.async([self = shared_from_this()] {
    const auto cloud = self->cloud_();
    std::weak_ptr<PlayerCloudStore> weak = self;
    self->observer_ = cloud->addObserver([weak](const platform::CloudStoreChange&) {
      if (auto store = weak.lock()) store->queue_.async([store] { store->merge(); });
    });
    cloud->synchronize();
    self->merge();
  });
}

void PlayerCloudStore::set(std::optional<DefaultsValue> value, std::string_view key) {
  start();
  const double modified = secondsSince1970(now_());
  const auto serialised = writeBinaryPropertyList(DefaultsDictionary{
      {"value", value ? *value : DefaultsValue("")}, {"modified", modified}, {"deleted", !value.has_value()}});
  if (!serialised) return;
  {
    std::lock_guard guard(lock_);
    store(*defaults_, key, value);
    (void)defaults_->set(modified, plus(key, kModified));
  }
  if (isChoice(key) && serialised->size() > kMaxChoiceEntryBytes) return;
  queue_.async([self = shared_from_this(), key = std::string(key), data = *serialised] {
    const auto cloud = self->cloud_();
    cloud->setData(data, plus(key, kV2));
    const auto written = readPropertyListEntry(data);
    const auto* fields = written ? &*written : nullptr;
    const auto deleted = fields && fields->contains("deleted") ? fields->at("deleted").get<bool>() : nullptr;
    if (!fields || !fields->contains("value") || (deleted && *deleted)) {
      cloud->removeObject(key);
    } else {
      cloud->set(fields->at("value"), key);
    }
    self->prune(*cloud);
  });
}

platform::async::Async<void> PlayerCloudStore::prepare() {
  start();
  co_await platform::async::withCheckedContinuation<void>([this](platform::async::CheckedContinuation<void> done) {
    queue_.async([self = shared_from_this(), done]() mutable {
      self->merge();
      done.resume();
    });
  });
}

void PlayerCloudStore::merge() {
  const auto cloud = cloud_();
  const DefaultsDictionary map = cloud->dictionaryRepresentation();

  if (const auto selection = map.find(kSelectedLanguages); selection != map.end()) {
    const auto* setting = selection->second.get<DefaultsDictionary>();
    const auto v = setting ? setting->find("v") : DefaultsDictionary::const_iterator{};
    if (setting && v != setting->end() && v->second.get<platform::DefaultsArray>()) {
      const auto& list = *v->second.get<platform::DefaultsArray>();
      if (std::all_of(list.begin(), list.end(), [](const auto& e) { return e.template get<std::string>() != nullptr; })) {
        (void)defaults_->set(list, kSpokenLanguages);
      }
    }
  }

  std::lock_guard guard(lock_);
  for (const auto& [key, value] : map) {
    if (!isOurs(key) || isCompanion(key) || map.contains(plus(key, kV2)) || localTime(*defaults_, key)) continue;
    (void)defaults_->set(value, key);
  }
  for (const auto& [cloudKey, value] : map) {
    if (!isOurs(cloudKey) || !cloudKey.ends_with(kV2)) continue;
    const auto fields = entry(map, cloudKey);
    const auto time = fields ? modifiedOf(*fields) : std::nullopt;
    if (!time || !fields->contains("value")) continue;
    const std::string key = cloudKey.substr(0, cloudKey.size() - kV2.size());
    if (const auto local = localTime(*defaults_, key); local && !(*time > *local)) continue;
    const auto deleted = fields->contains("deleted") ? fields->at("deleted").get<bool>() : nullptr;
    store(*defaults_, key, deleted && *deleted ? std::nullopt : std::optional(fields->at("value")));
    (void)defaults_->set(*time, plus(key, kModified));
  }

  const DefaultsDictionary local = defaults_->dictionaryRepresentation();
  std::vector<std::pair<double, std::string>> choices;
  for (const auto& [key, value] : local) {
    if (isChoice(key) && !isCompanion(key)) choices.emplace_back(localTime(*defaults_, key).value_or(0), key);
  }
  auto pushed = newestFirst(std::move(choices));
  if (pushed.size() > kMaxCloudChoices) pushed.resize(kMaxCloudChoices);

  for (const auto& [key, value] : local) {
    if (!key.starts_with("player.") || isCompanion(key) || key == kSpokenLanguages || !isOurs(key)) continue;
    if (isChoice(key) && std::find(pushed.begin(), pushed.end(), key) == pushed.end()) continue;
    const double time = localTime(*defaults_, key).value_or(0);
    if (const auto fields = entry(map, plus(key, kV2))) {
      if (const auto cloudTime = modifiedOf(*fields); cloudTime && !(time > *cloudTime)) continue;
    }
    const auto data = writeBinaryPropertyList(DefaultsDictionary{{"value", value}, {"modified", time}});
    if (!data || (isChoice(key) && data->size() > kMaxChoiceEntryBytes)) continue;
    cloud->setData(*data, plus(key, kV2));
    cloud->set(value, key);
    (void)defaults_->set(time, plus(key, kModified));
  }
  prune(*cloud);
}

void PlayerCloudStore::prune(CloudKeyValueStore& cloud) {
  const DefaultsDictionary map = cloud.dictionaryRepresentation();
  std::set<std::string> bases;
  for (const auto& [key, value] : map) {
    if (isChoice(key)) bases.insert(key.ends_with(kV2) ? key.substr(0, key.size() - kV2.size()) : key);
  }
  if (bases.size() <= kMaxCloudChoices) return;
  std::vector<std::pair<double, std::string>> timed;
  for (const auto& base : bases) {
    const auto fields = entry(map, plus(base, kV2));
    timed.emplace_back(fields ? modifiedOf(*fields).value_or(0) : 0, base);
  }
  const auto ordered = newestFirst(std::move(timed));
  for (std::size_t i = kMaxCloudChoices; i < ordered.size(); ++i) {
    cloud.removeObject(ordered[i]);
    cloud.removeObject(plus(ordered[i], kV2));
  }
}

}  // namespace tamsel::player
