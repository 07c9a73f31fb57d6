#include "app/reports/views/report_cause.h"

namespace tamsel::app::reports_views {

std::string_view rawValue(ReportCause cause) {
  switch (cause) {
    case ReportCause::wrongLanguage: return "Wrong language";
    case ReportCause::nothingCameOut: return "Nothing came out";
    case ReportCause::wrongWords: return "Wrong words";
    case ReportCause::punctuation: return "Punctuation";
    case ReportCause::tooSlow: return "Too slow";
    case ReportCause::somethingElse: return "Something else";
  }
  return {};
}

std::optional<ReportCause> parseReportCause(std::string_view raw) {
  for (ReportCause cause : allReportCauses)
    if (rawValue(cause) == raw) return cause;
  return std::nullopt;
}

std::string title(ReportCause cause) { return std::string(rawValue(cause)); }

}  // namespace tamsel::app::reports_views
