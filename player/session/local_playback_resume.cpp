#include "player/session/local_playback_resume.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/os/crypto.h"
#include "platform/os/json.h"

namespace tamsel::player {
namespace {

using nlohmann::json;

std::optional<LocalPlaybackResume::Record> recordOf(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto position = object.find("position");
  const auto completed = object.find("completed");
  const auto updated = object.find("updated");
  if (position == object.end() || !position->is_number() || completed == object.end() || !completed->is_boolean() ||
      updated == object.end() || !updated->is_number()) {
    return std::nullopt;
  }
  LocalPlaybackResume::Record record{position->get<double>(), std::nullopt, completed->get<bool>(), updated->get<double>()};
  if (const auto duration = object.find("duration"); duration != object.end() && !duration->is_null()) {
    if (!duration->is_number()) return std::nullopt;
    record.duration = duration->get<double>();
  }
  return record;
}

}  // namespace

LocalPlaybackResume::LocalPlaybackResume(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
  const auto data = defaults_->dataForKey(storageKey);
  if (!data) return;
  const auto parsed = platform::parseJSON(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!parsed || !parsed->is_object()) return;
  std::map<std::string, Record> records;
  for (const auto& [key, value] : parsed->items()) {
    const auto record = recordOf(value);
    if (!record) return;
    records.emplace(key, *record);
  }
  records_ = std::move(records);
}

std::string LocalPlaybackResume::key(const FileByteSource& file) {
  const std::string& identity = file.localResumeIdentity();
  const auto digest = platform::sha256({reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size()});
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : digest) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

double LocalPlaybackResume::position(const std::string& key) const {
  const auto found = records_.find(key);
  if (found == records_.end()) return 0;
  const Record& record = found->second;
  if (record.completed || !std::isfinite(record.position) || !(record.position > 0)) return 0;
  if (record.duration && !(*record.duration > record.position)) return 0;
  return record.position;
}

void LocalPlaybackResume::save(const Record& record, const std::string& key) {
  if (!std::isfinite(record.position) || record.position < 0) return;
  if (record.duration && (!std::isfinite(*record.duration) || !(*record.duration > 0))) return;
  records_.insert_or_assign(key, record);
  if (records_.size() > maxRecords) {
    std::vector<std::pair<std::string, double>> byTime;
    for (const auto& [k, r] : records_) byTime.emplace_back(k, r.updated);
    std::stable_sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (std::size_t i = maxRecords; i < byTime.size(); ++i) records_.erase(byTime[i].first);
  }
  json object = json::object();
  for (const auto& [k, r] : records_) {
    json entry{{"position", r.position == 0 ? 0.0 : r.position}, {"completed", r.completed}, {"updated", r.updated}};
    if (r.duration) entry["duration"] = *r.duration;
    object[k] = std::move(entry);
  }
  const auto text = platform::plainJSON(object);
  if (!text) return;
  (void)defaults_->set(platform::DefaultsData(text->begin(), text->end()), storageKey);
}

LocalPlaybackResume::Session::Session(LocalPlaybackResume& store, std::string key, platform::Clock& clock, Now now)
    : store_(store), key_(std::move(key)), clock_(clock), now_(std::move(now)), position_(store.position(key_)) {}

void LocalPlaybackResume::Session::checkpoint(double position, std::optional<double> duration, bool reachedEnd,
                                              double watched, bool closing) {
  if (!std::isfinite(position) || position < 0 || !std::isfinite(watched)) return;
  const double previous = watched_;
  watched_ = watched;
  if (watched > previous) {
    position_ = position;
    duration_ = duration;
    completed_ = false;
    changed_ = true;
  }
  if (reachedEnd && watched > 0 && duration && std::isfinite(*duration) &&
      (position >= *duration - 1 || *duration - 1 < 0) && position_ >= std::max(*duration - 2, 0.0)) {
    completed_ = true;
    changed_ = true;
  }
  if (!changed_) return;
  const auto now = clock_.now();
  if (!closing && lastSaved_ && now < *lastSaved_ + std::chrono::seconds(5)) return;
  store_.save(Record{position_, duration_, completed_, now_()}, key_);
  changed_ = false;
  lastSaved_ = now;
}

}  // namespace tamsel::player
