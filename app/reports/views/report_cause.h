#pragma once
// ReportCause: what went wrong with a reported take, in the order the cause step lists them. The
// raw value is the English title, which is also the localisation key of the title shown and the
// text the log names.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::app::reports_views {

enum class ReportCause { wrongLanguage, nothingCameOut, wrongWords, punctuation, tooSlow, somethingElse };

inline constexpr std::array<ReportCause, 6> allReportCauses{ReportCause::wrongLanguage, ReportCause::nothingCameOut,
                                                            ReportCause::wrongWords,    ReportCause::punctuation,
                                                            ReportCause::tooSlow,       ReportCause::somethingElse};

std::string_view rawValue(ReportCause cause);
// Exactly the six English titles.
std::optional<ReportCause> parseReportCause(std::string_view raw);
// The title in the interface's language (English is the only one shipped).
std::string title(ReportCause cause);

}  // namespace tamsel::app::reports_views
