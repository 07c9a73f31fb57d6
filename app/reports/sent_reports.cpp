#include "app/reports/sent_reports.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/reports/internet_date.h"
#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/json.h"

namespace tamsel::app {

namespace fs = std::filesystem;

fs::path SentReports::url(const fs::path& data, std::string_view supportFolderName) {
  return data / std::string(supportFolderName) / std::string(fileName);
}

std::optional<std::vector<SentReports::Sent>> SentReports::list() const {
  auto text = platform::readFileText(path_, platform::file_limits::document);
  if (!text) return std::nullopt;
  auto parsed = platform::parseJSON(*text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<Sent> sent;
  for (const auto& item : *parsed) {
    if (!item.is_object()) return std::nullopt;
    for (const char* key : {"id", "uploadToken", "sentAt", "note"}) {
      if (!item.contains(key) || !item[key].is_string()) return std::nullopt;
    }
    auto date = parseInternetDateTime(item["sentAt"].get<std::string>());
    if (!date) return std::nullopt;
    sent.push_back({item["id"], item["uploadToken"], *date, item["note"]});
  }
  return sent;
}

void SentReports::add(const Sent& sent) const {
  std::vector<Sent> all = list().value_or(std::vector<Sent>{});
  all.push_back(sent);
  nlohmann::json array = nlohmann::json::array();
  for (const auto& s : all) {
    array.push_back({{"id", s.id}, {"uploadToken", s.uploadToken}, {"sentAt", internetDateTime(s.sentAt)}, {"note", s.note}});
  }
  std::string failure;
  if (auto folder = platform::makePrivateFolder(path_.parent_path()); !folder) {
    failure = folder.error().description();
  } else if (auto text = platform::plainJSON(array); !text) {
    failure = text.error().description();
  } else if (auto written = platform::writePrivateFile(path_, *text); !written) {
    failure = written.error().description();
  }
  if (!failure.empty() && log_) log_("REPORTS: report " + sent.id + " was sent but not recorded in " + path_.filename().string() + ": " + failure);
}

void ReportFollowUp::dismiss(const ReportFollowUp& followUp, platform::UserDefaults& standard) {
  std::vector<std::string> dismissed = standard.stringArrayForKey(dismissedKey).value_or(std::vector<std::string>{});
  dismissed.push_back(followUp.reportID);
  (void)standard.set(platform::DefaultsValue(dismissed), dismissedKey);
}

}  // namespace tamsel::app
