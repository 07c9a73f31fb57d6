#include "app/reports/usage_stats.h"

#include "app/reports/internet_date.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/tamsel_identity.h"
#include "ime-model/text/unicode_text.h"
#include "platform/base/private_files.h"
#include "platform/base/check.h"
#include "platform/base/file.h"
#include "platform/base/json_number.h"
#include "platform/os/json.h"
#include "platform/os/logger.h"

namespace tamsel::app {

namespace {

const platform::Logger& usageLog() {
  static const platform::Logger log("org.tamsel", "UsageStats");
  return log;
}


std::optional<std::int64_t> count(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::mutex& UsageStats::lock() {
  static std::mutex mutex;
  return mutex;
}

std::expected<std::filesystem::path, platform::FolderError> UsageStats::url() {
  auto data = platform::userDataFolder();
  if (!data) return std::unexpected(data.error());
  return *data / common::TamselIdentity::supportFolderName() / fileName;
}

std::int64_t UsageStats::wordCount(std::string_view text) {
  std::int64_t words = 0;
  bool inWord = false;
  for (const std::string_view character : ime_model::unicode::graphemes(text)) {
    const bool space = ime_model::unicode::isWhitespace(character);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::string UsageStats::encoded() const {
  TAMSEL_CHECK(std::isfinite(talkingSeconds), "usage statistics hold a finite number of seconds");
  const nlohmann::json object = {{"dictations", dictations},
                                 {"words", words},
                                 {"talkingSeconds", platform::jsonNumber(talkingSeconds)},
                                 {"since", internetDateTime(since)}};
  return platform::plainJSON(object).value();
}

std::expected<UsageStats, std::string> UsageStats::decode(std::string_view text) {
  auto parsed = platform::parseJSON(text);
  if (!parsed) return std::unexpected(parsed.error().description());
  const nlohmann::json& object = *parsed;
  if (!object.is_object()) return std::unexpected("not an object");
  for (const char* key : {"dictations", "words", "talkingSeconds", "since"})
    if (!object.contains(key)) return std::unexpected(std::string("no \"") + key + "\"");
  UsageStats stats;
  const auto dictations = count(object["dictations"]);
  const auto words = count(object["words"]);
  if (!dictations) return std::unexpected("\"dictations\" is not a whole number of at least 0");
  if (!words) return std::unexpected("\"words\" is not a whole number of at least 0");
  const nlohmann::json& seconds = object["talkingSeconds"];
  if (!seconds.is_number() || seconds.get<double>() < 0) return std::unexpected("\"talkingSeconds\" is not a number of at least 0");
  if (!object["since"].is_string()) return std::unexpected("\"since\" is not a date");
  const auto since = parseInternetDateTime(object["since"].get<std::string>());
  if (!since) return std::unexpected("\"since\" is not an ISO-8601 date");
  stats.dictations = *dictations;
  stats.words = *words;
  stats.talkingSeconds = seconds.get<double>();
  stats.since = *since;
  return stats;
}

UsageStatsFile::UsageStatsFile(std::filesystem::path path, platform::session::NotificationCenter& notifications,
                               std::function<UsageStats::Date()> now, std::function<void(std::string_view)> textLog)
    : path_(std::move(path)), notifications_(notifications), now_(std::move(now)), textLog_(std::move(textLog)) {}

UsageStats UsageStatsFile::read() const {
  std::lock_guard hold(UsageStats::lock());
  return readLocked();
}

UsageStats UsageStatsFile::readLocked() const {
  const UsageStats fresh{0, 0, 0, std::chrono::floor<std::chrono::seconds>(now_())};
  std::error_code missing;
  if (!std::filesystem::exists(path_, missing)) return fresh;
  const auto text = platform::readFileText(path_, platform::file_limits::document);
  if (!text) {
    usageLog().error("Usage statistics unreadable, starting afresh: " + text.error().description());
    return fresh;
  }
  auto stats = UsageStats::decode(*text);
  if (!stats) {
    usageLog().error("Usage statistics malformed, starting afresh: " + path_.string() + ": " + stats.error());
    return fresh;
  }
  return *stats;
}

void UsageStatsFile::record(std::string_view text, double seconds) const {
  {
    std::lock_guard hold(UsageStats::lock());
    UsageStats stats = readLocked();
    // A duration that is not a finite, positive number adds nothing rather than spoil the total (a
    // total that is not finite could not be written as JSON at all).
    if (std::isfinite(seconds) && seconds > 0 && std::isfinite(unsavedSeconds_ + seconds)) unsavedSeconds_ += seconds;
    unsavedDictations_ += 1;
    unsavedWords_ += UsageStats::wordCount(text);
    stats.dictations += unsavedDictations_;
    stats.words += unsavedWords_;
    if (std::isfinite(stats.talkingSeconds + unsavedSeconds_)) stats.talkingSeconds += unsavedSeconds_;
    // The support folder holds the log and reports besides this file: this user's alone.
    std::string failure;
    if (auto folder = platform::makePrivateFolder(path_.parent_path()); !folder) {
      failure = folder.error().description();
    } else if (auto written = platform::writePrivateFile(path_, stats.encoded()); !written) {
      failure = written.error().description();
    }
    if (failure.empty()) {
      unsavedDictations_ = unsavedWords_ = 0;
      unsavedSeconds_ = 0;
      failing_ = false;
    } else if (!std::exchange(failing_, true)) {
      const std::string line = "STATS: could not save usage-stats.json: " + failure;
      usageLog().error(line);
      if (textLog_) textLog_(line);
    }
  }
  // Also after a failed save: observers reload, and find the old totals.
  notifications_.post(UsageStats::changed);
}

}  // namespace tamsel::app
