#pragma once
// StandardReportPort: the report flow's port onto the application: the report folder through
// DictationReports, the preparation on a thread of its own (the About record read on the main
// thread first, the rotated and current text log read there), the send through the report service
// with the sent list, the managed dictation through the runtime, and the user's languages and
// vocabulary. Answers come back on the main queue, never after the port is gone; the destructor
// waits for a running preparation. Main thread.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/reports/report_send.h"
#include "app/reports/sent_reports.h"
#include "app/reports/views/report_flow.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::app {
class AppState;
}

namespace tamsel::app::reports_views {

// Where reports are kept and sent, and the vocabulary that offers words: the program hands them to the
// report window, which hands them to each window's port.
struct ReportSources {
  std::filesystem::path reportFolder;
  // The preview's folder (DictationReports::previewFolder() in the program).
  std::function<std::expected<std::filesystem::path, std::string>()> previewFolder;
  // The text log's file; its older generation is beside it with ".1".
  std::optional<std::filesystem::path> logFile;
  DictationReports::ReportService service;
  platform::HttpClient& client;
  const SentReports& sent;
  std::function<void(std::string_view)> textLog;
  std::function<std::vector<std::string>()> spellings;
  std::function<void(std::string)> addWord;
};

class StandardReportPort final : public ReportFlowPort {
 public:
  struct Services {
    AppState& state;
    platform::async::MainActor& main;
    std::function<void()> alert;
    ReportSources sources;
  };
  explicit StandardReportPort(Services services);
  ~StandardReportPort() override;

  // The rotated log before the current one; an unreadable or missing file counts as empty.
  static std::string readLog(const std::optional<std::filesystem::path>& logFile);

  std::vector<DictationReports::Dictation> load() override;
  void remove(const DictationReports::Dictation& dictation) override;
  void saveExpected(std::string_view text, const DictationReports::Dictation& dictation) override;
  void prepare(DictationReports::Dictation take, std::string note,
               std::function<void(std::expected<DictationReports::Prepared, std::string>)> done) override;
  void send(DictationReports::Prepared prepared, std::function<void(std::expected<std::string, std::string>)> done) override;
  void removePreviewFolder() override;
  void startDictation(std::function<void(std::expected<DictationSessionID, std::string>)> done) override;
  void finishDictation(DictationSessionID id) override;
  void log(std::string_view line) override;
  void alert() override;
  std::vector<std::string> selectedLanguages() override;
  void addLanguage(std::string english) override;
  std::vector<std::string> spellings() override;
  void addWord(std::string word) override;

 private:
  Services s_;
  std::optional<std::filesystem::path> preview_;
  std::thread preparation_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::reports_views
