#include "player/session/track_languages.h"

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "platform/base/file.h"
#include "platform/base/private_files.h"
#include "platform/http/http_tasks.h"
#include "platform/os/json.h"
#include "platform/os/logger.h"
#include "player/client/jellyfin_url.h"

namespace tamsel::player {
namespace {

using nlohmann::json;

const platform::Logger& logger() {
  static const platform::Logger log("org.tamsel.player", "tmdb");
  return log;
}

std::optional<json> readJSONFile(const std::filesystem::path& path) {
  const auto text = platform::readFileText(path, platform::file_limits::document);
  if (!text) return std::nullopt;
  auto parsed = platform::parseJSON(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void writeJSONFile(const std::filesystem::path& path, const json& value) {
  (void)platform::makePrivateFolder(path.parent_path());
  const auto text = platform::plainJSON(value);
  if (text) (void)platform::writeFileAtomically(path, *text);
}

std::optional<TrackLanguage> trackLanguageOf(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto language = value.find("language");
  const auto confidence = value.find("confidence");
  const auto votes = value.find("votes");
  if (language == value.end() || !language->is_string() || confidence == value.end() || !confidence->is_number() ||
      votes == value.end() || !votes->is_number_integer()) {
    return std::nullopt;
  }
  return TrackLanguage{language->get<std::string>(), confidence->get<double>(), votes->get<std::int64_t>()};
}

json trackLanguageJSON(const TrackLanguage& language) {
  return {{"language", language.language}, {"confidence", language.confidence}, {"votes", language.votes}};
}

std::optional<TMDB::Languages> languagesOf(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto original = value.find("original");
  const auto spoken = value.find("spoken");
  const auto fetched = value.find("fetched");
  if (original == value.end() || !original->is_string() || spoken == value.end() || !spoken->is_array() ||
      fetched == value.end() || !fetched->is_number()) {
    return std::nullopt;
  }
  TMDB::Languages out{original->get<std::string>(), {}, fetched->get<double>()};
  for (const auto& code : *spoken) {
    if (!code.is_string()) return std::nullopt;
    out.spoken.push_back(code.get<std::string>());
  }
  return out;
}

std::optional<std::string> providerId(const JellyfinItem& item) {
  if (!item.providerIds) return std::nullopt;
  for (const auto& [name, value] : *item.providerIds) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "tmdb") return value.empty() ? std::nullopt : std::optional(value);
  }
  return std::nullopt;
}

std::string trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), blank));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), blank).base(), text.end());
  return text;
}

}  // namespace

TrackLanguages::TrackLanguages(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<TrackLanguage> TrackLanguages::cached(std::string_view key, int track) const {
  const auto map = readJSONFile(file());
  if (!map || !map->is_object()) return std::nullopt;
  const auto entry = map->find(std::string(key) + "#" + std::to_string(track));
  return entry == map->end() ? std::nullopt : trackLanguageOf(*entry);
}

void TrackLanguages::store(const TrackLanguage& language, std::string_view key, int track) {
  json map = readJSONFile(file()).value_or(json::object());
  if (!map.is_object()) map = json::object();
  map[std::string(key) + "#" + std::to_string(track)] = trackLanguageJSON(language);
  writeJSONFile(file(), map);
}

TMDB::TMDB(std::filesystem::path folder, std::string baseURL, platform::HttpClient& http,
           const PlayerPreferences& preferences, Now now)
    : folder_(std::move(folder)), baseURL_(std::move(baseURL)), http_(http), preferences_(preferences), now_(std::move(now)) {}

std::optional<std::pair<TMDB::Kind, std::string>> TMDB::id(const JellyfinItem& item, const JellyfinItem* series) {
  if (!item.type) return std::nullopt;
  const JellyfinItem* source = nullptr;
  Kind kind = Kind::tv;
  if (*item.type == "Movie") {
    source = &item;
    kind = Kind::movie;
  } else if (*item.type == "Series") {
    source = &item;
  } else if (*item.type == "Episode" || *item.type == "Season") {
    source = series;
  }
  if (!source) return std::nullopt;
  auto found = providerId(*source);
  if (!found) return std::nullopt;
  return std::pair{kind, std::move(*found)};
}

std::optional<std::string> TMDB::key() const {
  const auto stored = platform::readFileText(keyFile(), platform::file_limits::small);
  if (!stored) return std::nullopt;
  std::string text = trimmed(*stored);
  if (text.empty()) return std::nullopt;
  return text;
}

platform::async::Async<std::optional<TMDB::Languages>> TMDB::languages(Kind kind, std::string id) const {
  // The id comes from the media server and names a file and an address: letters and digits only.
  if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) != 0; })) {
    co_return std::nullopt;
  }
  const std::string label = std::string(name(kind)) + "/" + id;
  const auto cacheFile = folder_ / "tmdb" / (std::string(name(kind)) + "-" + id + ".json");
  if (const auto cached = readJSONFile(cacheFile)) {
    if (auto languages = languagesOf(*cached); languages && now_() - languages->fetched < cacheSeconds) {
      co_return languages;
    }
  }
  if (preferences_.tmdbLookup() != true) co_return std::nullopt;
  const auto apiKey = key();
  if (!apiKey) {
    logger().info("no TMDB key at " + keyFile().string());
    co_return std::nullopt;
  }
  // The key may travel in the address: the address is never logged.
  platform::HttpRequest request;
  request.url = baseURL_ + std::string(name(kind)) + "/" + pathSegment(id);  // the id comes from the media server
  request.allowPlainHttp = baseURL_.starts_with("http://");
  request.totalTimeout = std::chrono::seconds(4);
  request.idleTimeout = std::chrono::seconds(4);
  request.headers = {{"Accept", "application/json"}};
  if (apiKey->size() < 41) {
    request.url += "?api_key=" + *apiKey;
  } else {
    request.headers.emplace_back("Authorization", "Bearer " + *apiKey);
  }
  const auto response = co_await platform::fetch(http_, std::move(request));
  if (!response) {
    std::string text = response.error().description();
    for (std::size_t at; (at = text.find(*apiKey)) != std::string::npos;) text.replace(at, apiKey->size(), "…");
    logger().error("TMDB " + label + ": " + text);
    co_return std::nullopt;
  }
  if (response->status != 200) {
    logger().error("TMDB " + label + ": status " + std::to_string(response->status));
    co_return std::nullopt;
  }
  const auto answer =
      platform::parseJSON(std::string_view(reinterpret_cast<const char*>(response->body.data()), response->body.size()));
  if (!answer || !answer->is_object()) {
    logger().error("TMDB " + label + ": " + (answer ? std::string("the answer is not an object") : answer.error().description()));
    co_return std::nullopt;
  }
  const auto original = answer->find("original_language");
  if (original == answer->end() || original->is_null()) co_return std::nullopt;
  if (!original->is_string()) {
    logger().error("TMDB " + label + ": original_language is not a text");
    co_return std::nullopt;
  }
  Languages languages{original->get<std::string>(), {}, now_()};
  if (const auto spoken = answer->find("spoken_languages"); spoken != answer->end() && !spoken->is_null()) {
    if (!spoken->is_array()) {
      logger().error("TMDB " + label + ": spoken_languages is not a list");
      co_return std::nullopt;
    }
    for (const auto& entry : *spoken) {
      if (!entry.is_object()) continue;
      const auto code = entry.find("iso_639_1");
      if (code != entry.end() && code->is_string()) languages.spoken.push_back(code->get<std::string>());
    }
  }
  writeJSONFile(cacheFile, json{{"original", languages.original}, {"spoken", languages.spoken}, {"fetched", languages.fetched}});
  logger().info("TMDB " + label + ": original " + languages.original);
  co_return languages;
}

}  // namespace tamsel::player
