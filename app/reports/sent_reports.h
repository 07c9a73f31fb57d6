#pragma once
// SentReports: the reports this machine sent, in "sent-reports.json" of the support folder (a
// compact JSON array, oldest first), one entry appended by each successful send. ReportFollowUp: a
// notice that a newer version answers a sent report, and the remembered dismissals.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform {
class UserDefaults;
}

namespace tamsel::app {

class SentReports {
 public:
  static constexpr std::string_view fileName = "sent-reports.json";

  struct Sent {
    std::string id;
    std::string uploadToken;
    std::chrono::system_clock::time_point sentAt;  // whole seconds in the file
    std::string note;
    bool operator==(const Sent&) const = default;
  };

  // `log` writes one text-log line: what could not be recorded, and why.
  explicit SentReports(std::filesystem::path path, std::function<void(std::string_view)> log = {})
      : path_(std::move(path)), log_(std::move(log)) {}
  // "sent-reports.json" in the support folder ("Tamsel" or "Tamsel Canary") under `data`.
  static std::filesystem::path url(const std::filesystem::path& data, std::string_view supportFolderName);

  // Appends `sent`; a missing or undecodable file starts an empty list, and a failed write (a full
  // disk) leaves the file as it was and is logged. Never reports a failure to the caller: the report
  // was sent.
  void add(const Sent& sent) const;
  // The list in the file; none when it is missing or does not decode.
  std::optional<std::vector<Sent>> list() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::function<void(std::string_view)> log_;
};

struct ReportFollowUp {
  static constexpr std::string_view dismissedKey = "reports.followUpsDismissed";
  std::string reportID;
  std::string version;
  std::chrono::system_clock::time_point sentAt;
  std::string cause;
  bool operator==(const ReportFollowUp&) const = default;
  // Appends the report's id to "reports.followUpsDismissed" of the standard defaults (again when it
  // is there already).
  static void dismiss(const ReportFollowUp& followUp, platform::UserDefaults& standard);
};

}  // namespace tamsel::app
