// The log command: its options, the listing of the log and its rotated file, and follow mode.
#include "app/logs/tamsel_log_command.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "common/tamsel_log.h"
#include "platform/base/file.h"

namespace tamsel::app::TamselLogCommand {
namespace {

constexpr std::chrono::milliseconds kFollowInterval{500};

std::string usage(const std::string& program) {
  return "usage: " + program +
         " logs [--since 10m|2h|HH:MM] [--grep REGEX] [--tail N] [--follow] [--path]\n"
         "  --since   only lines at or after this (a duration back from now, or a local time today)\n"
         "  --grep    only lines matching this regular expression\n"
         "  --tail    only the last N matching lines\n"
         "  --follow  keep printing new lines (Ctrl-C to stop)\n"
         "  --path    print the log file's path and exit";
}

int fail(const std::string& program, const std::string& message) {
  std::cerr << "logs: " << message << "\n" << usage(program) << "\n" << std::flush;
  return 2;
}

struct Options {
  std::optional<Moment> since;
  std::shared_ptr<icu::RegexPattern> pattern;
  std::optional<int64_t> tail;
  bool follow = false;
};

// One line of the log, decoded (invalid bytes as U+FFFD).
struct Line {
  icu::UnicodeString text;
  std::string utf8;
};

// The lines of some bytes: split at line feeds, empty lines dropped, each decoded.
std::vector<Line> linesOf(std::string_view bytes) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = std::min(bytes.find('\n', start), bytes.size());
    if (end > start) {
      Line line{icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data() + start, int32_t(end - start))), {}};
      line.text.toUTF8String(line.utf8);
      lines.push_back(std::move(line));
    }
    start = end + 1;
  }
  return lines;
}

bool matches(const icu::RegexPattern* pattern, const Line& line) {
  if (!pattern) return true;
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(line.text, status));
  return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

std::optional<std::string> readWhole(const std::filesystem::path& path) {
  auto bytes = platform::readFileText(path, platform::file_limits::table);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The bytes of `path` from `offset` to its end; none when it does not open.
std::optional<std::string> readFrom(const std::filesystem::path& path, int64_t offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(offset);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes;
}

// The file's size and identity.
struct FileState {
  int64_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};
std::optional<FileState> stateOf(const std::filesystem::path& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileState{int64_t(info.st_size), info.st_dev, info.st_ino};
}

void printMatching(const icu::RegexPattern* pattern, std::string_view bytes) {
  for (const Line& line : linesOf(bytes))
    if (matches(pattern, line)) std::cout << line.utf8 << '\n';
  std::cout << std::flush;
}

// New lines as the file grows, from `offset` of the file `known` (where the listing stopped reading, so
// that a line written between the listing and the first round is not skipped). The offset only ever
// passes whole lines: a line caught half written is read again, whole, in a later round. When the file
// shrinks, vanishes or is another file it was rotated: the line that was half read is finished from the
// rotated file, and the fresh file is read from its start.
[[noreturn]] void follow(const std::filesystem::path& path, const std::filesystem::path& rotated,
                         const icu::RegexPattern* pattern, std::optional<FileState> known, int64_t offset) {
  const auto finishFromRotated = [&] {
    if (offset <= 0) return;
    const auto rest = readFrom(rotated, offset);
    if (!rest) return;
    const size_t end = rest->find('\n');
    if (end != std::string::npos && end > 0) printMatching(pattern, rest->substr(0, end));
  };
  for (;;) {
    std::this_thread::sleep_for(kFollowInterval);
    const auto now = stateOf(path);
    if (!now) {
      finishFromRotated();
      offset = 0;
      known.reset();
      continue;
    }
    const bool replaced = known && (now->device != known->device || now->inode != known->inode);
    known = now;
    if (now->size == offset && !replaced) continue;
    if (now->size < offset || replaced) {
      finishFromRotated();
      offset = 0;
      if (now->size == 0) continue;
    }
    const auto bytes = readFrom(path, offset);
    if (!bytes) continue;
    const size_t lastFeed = bytes->rfind('\n');
    if (lastFeed == std::string::npos) continue;
    offset += int64_t(lastFeed + 1);
    printMatching(pattern, std::string_view(*bytes).substr(0, lastFeed + 1));
  }
}

}  // namespace

std::optional<int> runIfRequested(std::span<const std::string> arguments) {
  if (arguments.size() < 2 || arguments[1] != "logs") return std::nullopt;
  const std::string program = std::filesystem::path(arguments[0]).filename().string();
  const auto logPath = common::TamselLog::path();

  Options options;
  for (size_t i = 2; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--path") {
      if (!logPath) return fail(program, "this user has no folder for the log file");
      std::cout << logPath->string() << '\n' << std::flush;
      return 0;
    }
    if (argument == "-h" || argument == "--help") {
      std::cout << usage(program) << '\n' << std::flush;
      return 0;
    }
    if (argument == "--follow" || argument == "-f") {
      options.follow = true;
      continue;
    }
    if (argument != "--since" && argument != "--grep" && argument != "--tail") return fail(program, "unknown option " + argument);
    if (i + 1 >= arguments.size()) return fail(program, argument + " needs a value");
    const std::string& value = arguments[++i];
    if (argument == "--since") {
      options.since = parseSince(value);
      if (!options.since) return fail(program, "--since: " + value + "?");
    } else if (argument == "--grep") {
      UErrorCode status = U_ZERO_ERROR;
      UParseError where{};
      std::shared_ptr<icu::RegexPattern> pattern(
          icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(value), 0, where, status));
      if (U_FAILURE(status) || !pattern) return fail(program, "--grep: bad regex");
      options.pattern = std::move(pattern);
    } else {
      // A decimal whole number, with an optional sign.
      std::string_view digits = value;
      if (digits.size() >= 2 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
      int64_t count = 0;
      const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
      if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) count = 0;
      if (count < 1) return fail(program, "--tail: " + value + "?");
      options.tail = count;
    }
  }

  if (!logPath) return fail(program, "this user has no folder for the log file");
  std::filesystem::path rotated = *logPath;
  rotated += ".1";
  std::vector<Line> kept;
  // Where follow mode goes on: the log as the listing read it.
  std::optional<FileState> listed;
  int64_t listedBytes = 0;
  for (const auto& file : {rotated, *logPath}) {
    const bool current = file == *logPath;
    if (current) listed = stateOf(file);
    auto bytes = readWhole(file);
    if (!bytes) continue;
    if (current && options.follow) {
      // A line still being written is left to follow mode, which prints it whole.
      const size_t lastFeed = bytes->rfind('\n');
      bytes->resize(lastFeed == std::string::npos ? 0 : lastFeed + 1);
      listedBytes = int64_t(bytes->size());
    }
    for (Line& line : linesOf(*bytes)) {
      if (options.since)
        if (const auto at = lineMoment(line.utf8); at && *at < *options.since) continue;
      if (!matches(options.pattern.get(), line)) continue;
      kept.push_back(std::move(line));
    }
  }
  const size_t first = options.tail && kept.size() > size_t(*options.tail) ? kept.size() - size_t(*options.tail) : 0;
  for (size_t i = first; i < kept.size(); ++i) std::cout << kept[i].utf8 << '\n';
  std::cout << std::flush;
  if (!options.follow) return 0;
  follow(*logPath, rotated, options.pattern.get(), listed, listedBytes);
}

}  // namespace tamsel::app::TamselLogCommand
