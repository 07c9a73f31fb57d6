#include "platform/cloud_kv/cloud_kv.h"

#include <type_traits>

#include "platform/cloud_kv/cloud_store_support.h"
#include "platform/defaults/defaults_coding.h"

namespace tamsel::platform {

std::size_t cloudValueSize(const DefaultsValue& value) {
  return std::visit(
      [](const auto& held) -> std::size_t {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, bool>) {
          return 1;
        } else if constexpr (std::is_same_v<Held, std::string> || std::is_same_v<Held, DefaultsData>) {
          return held.size();
        } else if constexpr (std::is_same_v<Held, DefaultsArray>) {
          std::size_t size = 0;
          for (const auto& element : held) size += cloudValueSize(element);
          return size;
        } else if constexpr (std::is_same_v<Held, DefaultsDictionary>) {
          std::size_t size = 0;
          for (const auto& [key, element] : held) size += key.size() + cloudValueSize(element);
          return size;
        } else {
          return 8;  // integer, double, date
        }
      },
      value.storage);
}

std::string describe(const CloudStoreChange& change) {
  std::string text = "reason " + std::to_string(static_cast<int>(change.reason)) + " [";
  for (std::size_t i = 0; i < change.keys.size(); ++i) text += (i == 0 ? "" : ", ") + change.keys[i];
  return text + "]";
}

std::optional<std::string> cloudKeyProblem(std::string_view key) {
  if (key.empty()) return "empty key";
  if (key.size() > CloudStoreLimits::maxKeyBytes) {
    return "key of " + std::to_string(key.size()) + " bytes (at most " + std::to_string(CloudStoreLimits::maxKeyBytes) + ")";
  }
  if (auto storable = checkStorable(DefaultsValue(key)); !storable) return "key: " + storable.error();
  return std::nullopt;
}

std::optional<DefaultsData> CloudKeyValueStore::dataForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (const auto* data = value ? value->get<DefaultsData>() : nullptr) return *data;
  return std::nullopt;
}

std::optional<DefaultsDictionary> CloudKeyValueStore::dictionaryForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (const auto* dictionary = value ? value->get<DefaultsDictionary>() : nullptr) return *dictionary;
  return std::nullopt;
}

std::optional<std::string> CloudKeyValueStore::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (const auto* text = value ? value->get<std::string>() : nullptr) return *text;
  return std::nullopt;
}

CloudKeyValueStore::Observation& CloudKeyValueStore::Observation::operator=(Observation&& other) noexcept {
  if (this != &other) {
    if (entry_) entry_->active = false;
    entry_ = std::move(other.entry_);
  }
  return *this;
}

CloudKeyValueStore::Observation::~Observation() {
  if (entry_) entry_->active = false;
}

const Logger& cloudLog() {
  static const Logger logger("org.tamsel.platform", "cloud-kv");
  return logger;
}

bool acceptWrite(std::string_view key, const std::optional<DefaultsValue>& value) {
  if (auto problem = cloudKeyProblem(key)) {
    cloudLog().error("refused a write: " + *problem);
    return false;
  }
  if (value) {
    if (auto storable = checkStorable(*value); !storable) {
      cloudLog().error("refused a write of " + std::string(key) + ": " + storable.error());
      return false;
    }
  }
  return true;
}

CloudKeyValueStore::Observation CloudObservers::add(std::function<void(const CloudStoreChange&)> changed) {
  auto entry = std::make_shared<CloudKeyValueStore::Observation::Entry>(std::move(changed));
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const auto& held) { return !held->active.load(); });
  entries_.push_back(entry);
  return CloudKeyValueStore::Observation(std::move(entry));
}

void CloudObservers::tell(const CloudStoreChange& change) {
  std::vector<std::shared_ptr<CloudKeyValueStore::Observation::Entry>> told;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [](const auto& held) { return !held->active.load(); });
    told = entries_;
  }
  for (const auto& entry : told) {
    if (entry->active.load()) entry->changed(change);
  }
}

}  // namespace tamsel::platform
