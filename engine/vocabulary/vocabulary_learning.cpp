#include "engine/vocabulary/vocabulary_learning.h"

#include <nlohmann/json.hpp>

#include "engine/vocabulary/word_key.h"

namespace tamsel::engine::vocabulary {
namespace {

using nlohmann::json;

double secondsBetween(Date earlier, Date later) { return std::chrono::duration<double>(later - earlier).count(); }

std::unexpected<VocabularyError> failure(std::string_view what) {
  return std::unexpected(VocabularyError{"decode learning record: " + std::string(what)});
}

std::optional<Date> dateOf(const json& value) {
  return value.is_string() ? parseDate(value.get_ref<const std::string&>()) : std::nullopt;
}

}  // namespace

VocabularyLearning::Pick VocabularyLearning::pick(std::string_view spelling, Date now) {
  const std::string key = wordKey(spelling);
  Pending p = pending.contains(key) ? pending[key] : Pending{std::string(spelling), 0, now};
  if (secondsBetween(p.last, now) > window) p.count = 0;
  p.count += 1;
  p.last = now;
  p.spelling = std::string(spelling);
  if (p.count < picks) {
    const std::int64_t count = p.count;
    pending[key] = std::move(p);
    return {count, false};
  }
  pending.erase(key);
  used[key] = now;
  return {p.count, true};
}

void VocabularyLearning::touch(std::string_view spelling, Date now) {
  if (auto found = used.find(wordKey(spelling)); found != used.end()) found->second = now;
}

std::vector<std::string> VocabularyLearning::expire(Date now) {
  std::erase_if(pending, [&](const auto& item) { return secondsBetween(item.second.last, now) > window; });
  std::vector<std::string> forgotten;
  std::erase_if(used, [&](const auto& item) {
    if (secondsBetween(item.second, now) <= forget) return false;
    forgotten.push_back(item.first);
    return true;
  });
  return forgotten;
}

json VocabularyLearning::encoded() const {
  json pendingObject = json::object();
  for (const auto& [key, p] : pending) {
    pendingObject[key] = json{{"spelling", p.spelling}, {"count", p.count}, {"last", formatDate(p.last)}};
  }
  json usedObject = json::object();
  for (const auto& [key, date] : used) usedObject[key] = formatDate(date);
  return json{{"schema", schema}, {"pending", std::move(pendingObject)}, {"used", std::move(usedObject)}};
}

std::expected<VocabularyLearning, VocabularyError> VocabularyLearning::decode(const json& value) {
  if (!value.is_object()) return failure("not an object");
  VocabularyLearning record;
  std::optional<std::int64_t> schema;
  if (auto found = value.find("schema"); found != value.end()) {
    if (!found->is_number_integer()) return failure("\"schema\" is not an integer");
    schema = found->get<std::int64_t>();
  }
  if (auto found = value.find("used"); found != value.end()) {
    if (!found->is_object()) return failure("\"used\" is not an object");
    for (const auto& [key, date] : found->items()) {
      auto parsed = dateOf(date);
      if (!parsed) return failure("used." + key + " is not a date");
      record.used[key] = *parsed;
    }
  }
  if (auto found = value.find("pending"); schema && *schema >= 2 && found != value.end()) {
    if (!found->is_object()) return failure("\"pending\" is not an object");
    for (const auto& [key, item] : found->items()) {
      if (!item.is_object()) return failure("pending." + key + " is not an object");
      const auto spelling = item.find("spelling");
      const auto count = item.find("count");
      const auto last = item.find("last");
      if (spelling == item.end() || !spelling->is_string()) return failure("pending." + key + ".spelling");
      if (count == item.end() || !count->is_number_integer()) return failure("pending." + key + ".count");
      auto lastDate = last == item.end() ? std::nullopt : dateOf(*last);
      if (!lastDate) return failure("pending." + key + ".last");
      record.pending[key] = Pending{spelling->get<std::string>(), count->get<std::int64_t>(), *lastDate};
    }
  }
  return record;
}

}  // namespace tamsel::engine::vocabulary
