// What the reports read from outside: the lines of a recording's "events.jsonl", its
// "report-session.json", the report service's create answer and the text log a report takes lines
// from. The first byte picks the reader, the rest is its input. Contract: any input reads or gives
// nothing, never stops the process; selected log lines are lines of the log, in its order.
#include "app/reports/dictation_reports.h"
#include "app/reports/report_send.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::app::DictationReports;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size == 0) return 0;
  const std::string_view text = tamsel::fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
      (void)Line::decode(text);
      break;
    case 1:
      if (auto ids = SessionIDs::decode(text)) TAMSEL_CHECK(SessionIDs::decode(text) == ids, "a session file that reads twice alike");
      break;
    case 2:
      if (auto created = Created::decode(text)) {
        TAMSEL_CHECK(Created::decode(text).has_value(), "a create answer that reads once reads again");
      }
      break;
    default: {
      // The first line names the sessions, the rest is the log.
      const auto end = text.find('\n');
      const std::string_view first = text.substr(0, end);
      const std::string_view log = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      std::size_t from = 0;
      for (const auto& line : logLines(log, {std::string(first)})) {
        const auto at = log.find(line, from);
        TAMSEL_CHECK(at != std::string_view::npos, "a selected line that is not in the log, in order");
        from = at + line.size();
      }
    }
  }
  return 0;
}
