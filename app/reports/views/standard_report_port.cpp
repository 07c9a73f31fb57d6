#include "app/reports/views/standard_report_port.h"

#include <system_error>

#include "app/state/app_state.h"
#include "platform/base/file.h"

namespace tamsel::app::reports_views {

namespace fs = std::filesystem;

namespace {
std::string readText(const fs::path& path) {
  return platform::readFileText(path, platform::file_limits::document).value_or(std::string());
}
}  // namespace

StandardReportPort::StandardReportPort(Services services) : s_(std::move(services)) {}

StandardReportPort::~StandardReportPort() {
  *alive_ = false;
  if (preparation_.joinable()) preparation_.join();
}

std::string StandardReportPort::readLog(const std::optional<fs::path>& logFile) {
  if (!logFile) return {};
  return readText(fs::path(logFile->string() + ".1")) + readText(*logFile);
}

std::vector<DictationReports::Dictation> StandardReportPort::load() { return DictationReports::load(s_.sources.reportFolder); }
void StandardReportPort::remove(const DictationReports::Dictation& dictation) { DictationReports::remove(dictation); }
void StandardReportPort::saveExpected(std::string_view text, const DictationReports::Dictation& dictation) {
  // The report takes the text from memory; only a later look at this take would miss it.
  if (auto saved = DictationReports::saveExpected(text, dictation); !saved)
    log("REPORT: could not keep the expected words: " + saved.error().description());
}

void StandardReportPort::prepare(DictationReports::Dictation take, std::string note,
                                 std::function<void(std::expected<DictationReports::Prepared, std::string>)> done) {
  // The About record is read here, on the main thread; the rest runs away from it.
  DictationReports::About about = s_.state.reportAbout();
  if (preparation_.joinable()) preparation_.join();
  auto folder = s_.sources.previewFolder ? s_.sources.previewFolder() : std::unexpected(std::string("no preview folder"));
  if (folder) preview_ = *folder;
  preparation_ = std::thread([this, take = std::move(take), note = std::move(note), about = std::move(about), folder = std::move(folder),
                              done = std::move(done), alive = alive_, &main = s_.main.queue()]() mutable {
    std::expected<DictationReports::Prepared, std::string> result = std::unexpected(folder ? std::string() : folder.error());
    if (folder) {
      auto prepared = DictationReports::prepare({take}, note, about, readLog(s_.sources.logFile), *folder);
      if (prepared) result = std::move(*prepared);
      else result = std::unexpected(prepared.error().description());
    }
    main.async([alive, done = std::move(done), result = std::move(result)]() mutable {
      if (*alive) done(std::move(result));
    });
  });
}

void StandardReportPort::send(DictationReports::Prepared prepared, std::function<void(std::expected<std::string, std::string>)> done) {
  auto alive = alive_;
  platform::async::spawn(s_.main.executor(), [this, prepared = std::move(prepared), done = std::move(done),
                                              alive]() -> platform::async::Async<void> {
    auto sent = co_await DictationReports::send(prepared, s_.sources.service, s_.sources.client, s_.sources.sent, [] { return std::chrono::system_clock::now(); });
    if (!*alive) co_return;
    if (sent) done(*sent);
    else done(std::unexpected(sent.error().description()));
  });
}

void StandardReportPort::removePreviewFolder() {
  if (!preview_) return;
  std::error_code ignored;
  fs::remove_all(*preview_, ignored);
}

void StandardReportPort::startDictation(std::function<void(std::expected<DictationSessionID, std::string>)> done) {
  auto alive = alive_;
  platform::async::spawn(s_.main.executor(), [this, done = std::move(done), alive]() -> platform::async::Async<void> {
    auto started = co_await s_.state.runtime().startManagedDictation();
    if (!*alive) co_return;
    if (started) done(started->id);
    else done(std::unexpected(started.error().description()));
  });
}

void StandardReportPort::finishDictation(DictationSessionID id) {
  auto alive = alive_;
  platform::async::spawn(s_.main.executor(), [this, id, alive]() -> platform::async::Async<void> {
    if (!*alive) co_return;
    (void)co_await s_.state.runtime().finishManagedDictation(id);
  });
}

void StandardReportPort::log(std::string_view line) {
  if (s_.sources.textLog) s_.sources.textLog(line);
}
void StandardReportPort::alert() {
  if (s_.alert) s_.alert();
}
std::vector<std::string> StandardReportPort::selectedLanguages() { return s_.state.selectedLanguages(); }
void StandardReportPort::addLanguage(std::string english) {
  auto languages = s_.state.selectedLanguages();
  languages.push_back(std::move(english));
  s_.state.setSelectedLanguages(std::move(languages));
}
std::vector<std::string> StandardReportPort::spellings() { return s_.sources.spellings ? s_.sources.spellings() : std::vector<std::string>{}; }
void StandardReportPort::addWord(std::string word) {
  if (s_.sources.addWord) s_.sources.addWord(std::move(word));
}

}  // namespace tamsel::app::reports_views
