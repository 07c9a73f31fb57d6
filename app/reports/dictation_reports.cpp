#include "app/reports/dictation_reports.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base/private_files.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "platform/os/user_folders.h"

namespace tamsel::app::DictationReports {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view eventsFile = "events.jsonl";
constexpr std::string_view audioFile = "audio.wav";
constexpr std::string_view expectedFile = "expected.txt";
constexpr std::size_t maxContextLines = 80;
// Messages of the start-up and model lines a report carries as context.
constexpr std::array<std::string_view, 9> contextPrefixes = {
    "APP: starting", "SETUP:", "PACK:", "MLX MEMORY:", "DECODER:", "ENCODER QUANT:", "DRAFT HEAD:", "ADAPTER: loaded",
    "ADAPTER: cannot"};

bool hidden(const fs::path& entry) { return entry.filename().string().starts_with('.'); }

std::vector<fs::path> visibleEntries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!hidden(it->path())) found.push_back(it->path());
  }
  return found;
}

std::optional<std::string> readText(const fs::path& path) {
  auto text = platform::readFileText(path, platform::file_limits::document);
  if (!text) return std::nullopt;
  return *text;
}

// Trimmed of white space and newlines at both ends (ASCII and the common Unicode spaces).
std::string trimmed(std::string_view text) {
  static constexpr std::array<std::string_view, 12> blanks = {" ",      "\t",     "\n",     "\r",     "\v",     "\f",
                                                              "\u00a0", "\u2028", "\u2029", "\u3000", "\u202f", "\u0085"};
  for (bool cut = true; cut;) {
    cut = false;
    for (auto blank : blanks) {
      if (text.starts_with(blank)) text.remove_prefix(blank.size()), cut = true;
      if (text.ends_with(blank)) text.remove_suffix(blank.size()), cut = true;
    }
  }
  return std::string(text);
}

// A line's message: the text after the first " APP: ", or the whole line without one.
std::string_view messageOf(std::string_view line) {
  constexpr std::string_view marker = " APP: ";
  const auto at = line.find(marker);
  return at == std::string_view::npos ? line : line.substr(at + marker.size());
}

template <class T>
bool optionalMember(const nlohmann::json& object, const char* key, std::optional<T>& into) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return true;
  if constexpr (std::is_same_v<T, double>) {
    if (!found->is_number()) return false;
  } else {
    if (!found->is_string()) return false;
  }
  into = found->get<T>();
  return true;
}

// "camelCase" → "camel_case".
std::string snakeCase(std::string_view name) {
  std::string result;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      result += '_';
      result += static_cast<char>(c - 'A' + 'a');
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

nlohmann::json SessionIDs::json() const { return nlohmann::json{{"sessions", sessions}}; }

std::optional<SessionIDs> SessionIDs::decode(std::string_view text) {
  auto parsed = platform::parseJSON(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto found = parsed->find("sessions");
  if (found == parsed->end() || !found->is_array()) return std::nullopt;
  SessionIDs ids;
  for (const auto& item : *found) {
    if (!item.is_string()) return std::nullopt;
    ids.sessions.push_back(item.get<std::string>());
  }
  return ids;
}

std::optional<Line> Line::decode(std::string_view text) {
  auto parsed = platform::parseJSON(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto kind = parsed->find("kind");
  if (kind == parsed->end() || !kind->is_string()) return std::nullopt;
  Line line;
  line.kind = kind->get<std::string>();
  if (!optionalMember(*parsed, "audio", line.audio) || !optionalMember(*parsed, "transcript", line.transcript) ||
      !optionalMember(*parsed, "text", line.text) || !optionalMember(*parsed, "mode", line.mode)) {
    return std::nullopt;
  }
  return line;
}

std::optional<std::chrono::system_clock::time_point> folderDate(std::string_view text) {
  // yyyy-MM-ddTHH-mm-ssZ
  constexpr std::string_view shape = "dddd-dd-ddTdd-dd-ddZ";
  if (text.size() != shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return std::nullopt;
  }
  auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    std::from_chars(text.data() + at, text.data() + at + length, value);
    return value;
  };
  using namespace std::chrono;
  const year_month_day day{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                           std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!day.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return sys_days(day) + hours(hour) + minutes(minute) + seconds(second);
}

std::vector<Dictation> load(const fs::path& reportFolder) {
  std::vector<Dictation> found;
  for (const fs::path& day : visibleEntries(reportFolder)) {
    for (const fs::path& folder : visibleEntries(day)) {
      if (auto dictation = read(folder, day.filename().string() + "/" + folder.filename().string())) {
        found.push_back(std::move(*dictation));
      }
    }
  }
  std::sort(found.begin(), found.end(), [](const Dictation& a, const Dictation& b) { return a.id > b.id; });
  return found;
}

std::optional<Dictation> read(const fs::path& folder, std::string id) {
  const auto events = readText(folder / eventsFile);
  if (!events) return std::nullopt;
  std::optional<std::string> transcript;
  std::optional<std::string> inserted;
  Dictation dictation;
  dictation.id = std::move(id);
  dictation.folder = folder;
  std::string_view rest = *events;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (piece.empty()) continue;
    const auto line = Line::decode(piece);
    if (!line) continue;
    if (line->kind == "final") transcript = line->transcript;
    if (line->kind == "inserted") {
      inserted = line->text;
      dictation.mode = line->mode;
    }
    if (line->audio) dictation.audioSeconds = std::max(dictation.audioSeconds, *line->audio);
  }
  if (auto text = readText(folder / SessionIDs::fileName)) {
    if (auto ids = SessionIDs::decode(*text)) dictation.sessionIDs = std::move(ids->sessions);
  }
  dictation.expected = readText(folder / expectedFile).value_or("");
  dictation.recordedAt = folder.filename().string();
  dictation.date = folderDate(std::string_view(dictation.recordedAt).substr(0, 20));
  dictation.got = trimmed(inserted ? *inserted : transcript.value_or(""));
  dictation.finished = transcript.has_value() || inserted.has_value();
  return dictation;
}

std::expected<void, platform::FileError> saveExpected(std::string_view text, const Dictation& dictation) {
  const fs::path path = dictation.folder / expectedFile;
  if (text.empty()) {
    std::error_code error;
    fs::remove(path, error);
    return {};
  }
  return platform::writePrivateFile(path, text);
}

void remove(const Dictation& dictation) {
  std::error_code error;
  fs::remove_all(dictation.folder, error);
  const fs::path day = dictation.folder.parent_path();
  if (visibleEntries(day).empty()) fs::remove_all(day, error);
}

void deleteAll(const fs::path& reportFolder) {
  std::error_code error;
  fs::remove_all(reportFolder, error);
}

std::vector<std::string> logLines(std::string_view log, const std::vector<std::string>& sessions) {
  std::set<std::string, std::less<>> prefixes;
  for (const auto& session : sessions) {
    if (session.size() >= 8) prefixes.insert(session.substr(0, 8));
  }
  if (prefixes.empty()) return {};
  std::vector<std::string_view> lines;
  for (std::string_view rest = log; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty()) lines.push_back(line);
  }
  std::vector<bool> chosen(lines.size(), false);
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    for (const auto& prefix : prefixes) {
      if (lines[i].find(prefix) != std::string_view::npos) {
        chosen[i] = true;
        if (!first) first = i;
        break;
      }
    }
  }
  if (!first) return {};
  // The start-up line that begins a line's message proper is "… APP: APP: starting …" (see the
  // launch line): a start counts only where the message repeats the prefix.
  std::size_t start = 0;
  for (std::size_t i = *first + 1; i-- > 0;) {
    if (messageOf(lines[i]).starts_with("APP: starting")) {
      start = i;
      break;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = start; i < *first && kept < maxContextLines; ++i) {
    const std::string_view message = messageOf(lines[i]);
    if (std::any_of(contextPrefixes.begin(), contextPrefixes.end(), [&](auto p) { return message.starts_with(p); })) {
      if (!chosen[i]) chosen[i] = true;
      ++kept;
    }
  }
  std::vector<std::string> result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (chosen[i]) result.emplace_back(lines[i]);
  }
  return result;
}

std::string SendError::description() const {
  switch (kind) {
    case Kind::missing:
    case Kind::undecodable:
      return text;
    case Kind::server:
      if (status == 429) return "Too many reports from this computer today. Please try again tomorrow.";
      return "The report server said " + (text.empty() ? std::to_string(status) : text) + ".";
    case Kind::network:
      return "Couldn\u2019t reach the report server: " + text;
  }
  return text;
}

std::int64_t Prepared::totalBytes() const {
  std::int64_t total = 0;
  for (const auto& file : files) total += static_cast<std::int64_t>(file.data.size());
  return total;
}

std::string createBody(const About& about, std::string_view note, const std::vector<Dictation>& dictations,
                       const std::vector<File>& files) {
  nlohmann::json in = nlohmann::json::array();
  for (const auto& d : dictations) {
    in.push_back({{snakeCase("recordedAt"), d.recordedAt}, {"expected", d.expected}, {"got", d.got}});
  }
  nlohmann::json fileIn = nlohmann::json::array();
  for (const auto& f : files) fileIn.push_back({{"name", f.name}, {"bytes", f.data.size()}});
  const nlohmann::json body{{snakeCase("installId"), about.installID},
                            {snakeCase("appVersion"), about.appVersion},
                            {snakeCase("appBuild"), about.appBuild},
                            {snakeCase("osVersion"), ""},
                            {snakeCase("macModel"), ""},
                            {"languages", about.languages},
                            {"note", note},
                            {"dictations", in},
                            {"files", fileIn}};
  // Every value is text or an integer: the writer cannot refuse it.
  return platform::prettyJSON(body).value_or("{}");
}

std::expected<fs::path, std::string> previewFolder() {
  auto base = platform::userRuntimeFolder();
  if (!base) base = platform::userStateFolder();
  if (!base) return std::unexpected(base.error().description());
  return *base / std::string(previewFolderName);
}

std::expected<Prepared, PrepareError> prepare(const std::vector<Dictation>& dictations, std::string note, About about,
                                             std::string_view log, const fs::path& preview) {
  Prepared prepared;
  prepared.dictations = dictations;
  prepared.note = std::move(note);
  prepared.about = std::move(about);
  std::vector<std::string> sessions;
  for (std::size_t n = 1; n <= dictations.size(); ++n) {
    const Dictation& dictation = dictations[n - 1];
    auto audio = platform::readFileBytes(dictation.folder / audioFile, platform::file_limits::recording);
    if (!audio) {
      return std::unexpected(PrepareError{
          SendError::missing("The audio of the dictation from " + dictation.recordedAt + " is missing from this computer."), {}});
    }
    prepared.files.push_back({std::to_string(n) + "/audio.wav", std::move(*audio)});
    if (auto events = platform::readFileBytes(dictation.folder / eventsFile, platform::file_limits::table)) {
      prepared.files.push_back({std::to_string(n) + "/events.jsonl", std::move(*events)});
    }
    sessions.insert(sessions.end(), dictation.sessionIDs.begin(), dictation.sessionIDs.end());
  }
  prepared.logLines = logLines(log, sessions);
  std::string logText;
  for (const auto& line : prepared.logLines) logText += line + "\n";
  prepared.files.push_back({"tamsel.log", std::vector<std::uint8_t>(logText.begin(), logText.end())});
  prepared.body = createBody(prepared.about, prepared.note, prepared.dictations, prepared.files);

  // remove_all removes a link in the preview's place rather than what it points to.
  std::error_code error;
  fs::remove_all(preview, error);
  if (auto made = platform::ensurePrivateFolder(preview); !made) {
    return std::unexpected(PrepareError{std::nullopt, made.error().description()});
  }
  auto write = [&](const std::string& name, std::string_view bytes) -> std::expected<void, PrepareError> {
    const fs::path path = preview / name;
    if (auto written = platform::writePrivateFile(path, bytes); !written) {
      return std::unexpected(PrepareError{std::nullopt, written.error().description()});
    }
    prepared.previews.push_back(path);
    return {};
  };
  if (auto written = write("report.json", prepared.body); !written) return std::unexpected(written.error());
  for (const auto& file : prepared.files) {
    // Only the first dictation's files: a later one's "audio.wav" would replace the first's.
    if (file.name.find('/') != std::string::npos && !file.name.starts_with("1/")) continue;
    const std::string name = fs::path(file.name).filename().string();
    const std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
    if (auto written = write(name, bytes); !written) return std::unexpected(written.error());
  }
  return prepared;
}

}  // namespace tamsel::app::DictationReports
