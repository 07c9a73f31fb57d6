#pragma once
// Sending a prepared report to the report service: a create request with the report body, which
// answers one upload address per file; the uploads, one after another in file order, each with the
// method and headers the service gave; a complete request with the upload token. The sent report is
// then added to the sent list. Nothing goes out in the clear or with a header the service injected:
// an upload entry that is not https, or whose method or a header is malformed, counts as no upload
// address for that file, and nothing of it is sent.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/reports/dictation_reports.h"
#include "platform/async/async.h"

namespace tamsel::platform {
class HttpClient;
}

namespace tamsel::app {
class SentReports;
}

namespace tamsel::app::DictationReports {

struct ReportService {
  std::string base;  // an https address; "v1/reports" and the rest are appended as path components
  std::optional<std::filesystem::path> caFile;  // tests trust their loopback service with it
  // The build's service (the TAMSEL_REPORT_SERVICE_BASE setting).
  static ReportService standard();
};

// The create request's answer: the report's id and token, and where each file goes.
struct Created {
  struct Upload {
    std::string name;    // as in the body's "files"
    std::string method;  // checked as an HTTP token before it is used
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::string reportId;
  std::string uploadToken;
  std::vector<Upload> uploads;
  // Strict: "report_id", "upload_token" and "uploads" (each with "name", "method", "url" and
  // "headers" of "name" and "value") required with their types, other members ignored.
  static std::expected<Created, SendError> decode(std::string_view body);
};

// Every answer body is bounded by this; a longer one fails the request as a transport failure.
inline constexpr std::uint64_t maxAnswerBytes = 1 << 20;

// Sends `prepared`; answers the report id the complete request gave. `now` dates the sent entry;
// `progress` (may be unset) is told the fraction of the files' bytes uploaded after each upload.
platform::async::Async<std::expected<std::string, SendError>> send(
    const Prepared& prepared, ReportService service, platform::HttpClient& client, const SentReports& sent,
    std::function<std::chrono::system_clock::time_point()> now, std::function<void(double)> progress = {});

}  // namespace tamsel::app::DictationReports
