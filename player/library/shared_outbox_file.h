#pragma once
// SharedOutboxFile: the watch-report outbox's file as several player processes of one user write
// it at once. Each save holds the file's advisory lock (".<name>.lock" beside it), reads what is
// there, keeps the other processes' entries, replaces this process's own (those it wrote before:
// gone from its list means delivered) and writes the whole atomically. So no process's reports are
// lost to another's write, and a killed writer leaves the old or the new file.
//
// Threads: one caller at a time (the outbox's main actor).
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tamsel::player {

class SharedOutboxFile {
 public:
  explicit SharedOutboxFile(std::filesystem::path file) : file_(std::move(file)) {}

  // The file's bytes when it is there and readable, for the outbox to restore at start-up: its
  // reports become this process's (another running process's too, which may then be delivered
  // twice, never lost). A file over the outbox's size limit reads as that many spaces, which do
  // not decode.
  std::optional<std::string> read();
  // `bytes` (the outbox's encoded entries) merged with the other processes' entries and written.
  // An error names the step: "lock …", "write …".
  std::expected<void, std::string> save(std::string_view bytes);

 private:
  std::optional<std::string> contents() const;

  std::filesystem::path file_;
  std::set<std::string> written_;  // ids of the entries this process wrote last
};

}  // namespace tamsel::player
