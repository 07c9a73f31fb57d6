#pragma once
// DictationReports: the report folder's reading and packaging side. It lists the dictations the
// recorder put into the report folder (<day>/<recording>/ with "audio.wav", "events.jsonl",
// "report-session.json" and the user's "expected.txt"), stores the expected text, deletes, selects
// the text-log lines of a report's sessions, and prepares a report: its files, its JSON body and a
// preview copy in a private folder. Every operation is free of shared state and may run on any thread.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/reports/dictation_reports_about.h"
#include "platform/base/file.h"

namespace tamsel::app::DictationReports {

// Posted with no object, on the main queue, when a report recording has finished.
inline constexpr std::string_view changed = "org.tamsel.dictationReportsChanged";
inline constexpr std::string_view previewFolderName = "tamsel-report-preview";

// "report-session.json" in a report recording's folder: the identifiers its log lines carry (the
// recording key, the recognition driver's id, the report session's id).
struct SessionIDs {
  static constexpr std::string_view fileName = "report-session.json";
  std::vector<std::string> sessions;
  bool operator==(const SessionIDs&) const = default;
  nlohmann::json json() const;
  // None unless `text` is an object whose "sessions" is an array of strings.
  static std::optional<SessionIDs> decode(std::string_view text);
};

// What a report reads of one "events.jsonl" line; none when the line is not an object with a
// string "kind" and members of the right types.
struct Line {
  std::string kind;
  std::optional<double> audio;
  std::optional<std::string> transcript;
  std::optional<std::string> text;
  std::optional<std::string> mode;
  static std::optional<Line> decode(std::string_view text);
};

// One recorded dictation of the report folder.
struct Dictation {
  std::string id;  // "<day>/<recording>"
  std::filesystem::path folder;
  std::string recordedAt;  // the recording folder's name
  std::optional<std::chrono::system_clock::time_point> date;
  std::string got;  // the inserted text, else the final transcript, trimmed
  std::optional<std::string> mode;
  bool finished = false;
  double audioSeconds = 0;
  std::vector<std::string> sessionIDs;
  std::string expected;
  bool operator==(const Dictation&) const = default;
};

// "yyyy-MM-dd'T'HH-mm-ss'Z'" in UTC (a recording folder's name without its "-2" suffix).
std::optional<std::chrono::system_clock::time_point> folderDate(std::string_view text);

// Every readable dictation under `reportFolder`, newest (greatest id) first.
std::vector<Dictation> load(const std::filesystem::path& reportFolder);
// One dictation folder; none when its "events.jsonl" cannot be read.
std::optional<Dictation> read(const std::filesystem::path& folder, std::string id);
// Writes "expected.txt" (an empty text removes it); a failed write (a full disk) leaves the old one.
std::expected<void, platform::FileError> saveExpected(std::string_view text, const Dictation& dictation);
// Removes the dictation's folder, and its day folder when nothing but hidden entries is left.
void remove(const Dictation& dictation);
void deleteAll(const std::filesystem::path& reportFolder);

// The lines of `log` (the text log) that carry one of the sessions' first 8 characters, with the
// start-up and model lines before the first of them (from the last "APP: starting" on, at most 80),
// in log order.
std::vector<std::string> logLines(std::string_view log, const std::vector<std::string>& sessions);

// The error of preparing or sending a report, as the user reads it.
struct SendError {
  // undecodable: a 200 answer whose body is not the record expected (the text says what is wrong).
  enum class Kind { missing, server, network, undecodable };
  Kind kind = Kind::missing;
  int status = 0;    // server: the HTTP status, 0 when there was none
  std::string text;  // missing: the text; server: the message; network: the transport's failure in plain words
  std::string description() const;
  bool operator==(const SendError&) const = default;
  static SendError missing(std::string text) { return {Kind::missing, 0, std::move(text)}; }
  static SendError server(int status, std::string message) { return {Kind::server, status, std::move(message)}; }
  static SendError network(std::string text) { return {Kind::network, 0, std::move(text)}; }
  static SendError undecodable(std::string text) { return {Kind::undecodable, 0, std::move(text)}; }
};

// Preparing fails with a SendError (missing audio) or with the preview folder's file error.
struct PrepareError {
  std::optional<SendError> send;
  std::string file;
  std::string description() const { return send ? send->description() : file; }
};

struct File {
  std::string name;  // "1/audio.wav", "tamsel.log"
  std::vector<std::uint8_t> data;
};

struct Prepared {
  std::vector<Dictation> dictations;
  std::string note;
  About about;
  std::vector<std::string> logLines;
  std::vector<File> files;  // in upload order
  std::string body;         // the create request's body and the preview's "report.json"
  std::vector<std::filesystem::path> previews;
  std::int64_t totalBytes() const;
};

// The report body: snake-case keys, sorted, pretty, "/" unescaped.
std::string createBody(const About& about, std::string_view note, const std::vector<Dictation>& dictations,
                       const std::vector<File>& files);

// The private folder previews go to: "tamsel-report-preview" in this user's runtime folder, else in
// the state folder (never the shared temporary folder).
std::expected<std::filesystem::path, std::string> previewFolder();

// Packages the dictations (numbered from 1) with the log lines of their sessions, and writes the
// preview into `preview`, which is removed (a link there is removed, never followed) and made anew
// (0700); the second and later dictations' files are left out of the preview.
std::expected<Prepared, PrepareError> prepare(const std::vector<Dictation>& dictations, std::string note, About about,
                                             std::string_view log, const std::filesystem::path& preview);

}  // namespace tamsel::app::DictationReports
