#pragma once
// ModelDownloadNote: the resident program's running model download as another process of the user
// (the player) reads it: which model, how far, in which phase, and who writes it (pid and the
// process's start, so a writer that is gone, or a later process given its pid, is told apart). The
// resident program keeps it in a small private file (0600, replaced atomically) while a download of
// ModelDownloads runs, through its pack's making, and removes it when the download ends; a file left
// behind by a writer that is gone means the download stalled until Tamsel runs again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/model_downloads.h"

namespace tamsel::app {

struct ModelDownloadNote {
  enum class Phase { downloading, waitingForNetwork, preparing };
  std::string repo;     // "Qwen/Qwen3-ASR-0.6B"
  double fraction = 0;  // 0…1
  Phase phase = Phase::downloading;
  std::int64_t pid = 0;
  std::uint64_t start = 0;  // the writer's start, clock ticks since boot
  bool operator==(const ModelDownloadNote&) const = default;

  // The largest file read: a note is about a hundred bytes.
  static constexpr std::size_t sizeLimit = 4096;

  // The running download of `downloads` written by this process; none while none runs.
  static std::optional<ModelDownloadNote> of(const ModelDownloads& downloads);
  // Where both programs find it: the user's runtime folder, else the state folder (no runtime
  // folder in this session); the error says why neither can be had.
  static std::expected<std::filesystem::path, std::string> defaultPath();

  std::string text() const;
  // A note's text, strictly: an object with exactly the fields written, in range; the error says
  // what is wrong (the content itself is never repeated).
  static std::expected<ModelDownloadNote, std::string> parse(std::string_view text);
  // Whether its writer still runs.
  bool writerRuns() const;
};

// Writes the note in place of the file, or removes the file for none.
std::expected<void, std::string> writeModelDownloadNote(const std::filesystem::path& path,
                                                        const std::optional<ModelDownloadNote>& note);
// The note in the file; none when there is no file; the error for a file that cannot be read or is
// no note.
std::expected<std::optional<ModelDownloadNote>, std::string> readModelDownloadNote(const std::filesystem::path& path);

// Keeps the note at `path` following `downloads` from now on: at once (a note a writer that is gone
// left behind is removed then, as its download ended with it), then at every change of its offers.
// A write that fails goes to `log`. Main thread; `downloads` outlives the observer.
void publishModelDownloads(ModelDownloads& downloads, std::filesystem::path path, std::function<void(const std::string&)> log);

}  // namespace tamsel::app
