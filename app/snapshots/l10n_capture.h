#pragma once
// L10nCapture: the localisation capture tour. A canary build launched with "--l10n-capture DIR"
// starts no dictation service; it draws a fixed list of its screens one by one in hidden windows,
// saves each as "screens/<id>.png" at twice its point size, reads its text (text_recognition.h),
// writes the inventory "raw.json" (shots in capture order, keys sorted), logs to "capture.log" and
// to the application's log, and ends the process. The screens themselves are the application's
// (app/app builds the list). Main thread, one screen at a time; only the reading runs on the pool.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QSize>

#include "app/snapshots/l10n_notices.h"
#include "app/snapshots/text_recognition.h"
#include "platform/async/async.h"
#include "platform/async/main_queue.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"

class QImage;
class QWidget;

namespace tamsel::app::snapshots::L10nCapture {

inline constexpr std::string_view argument = "--l10n-capture";
inline constexpr auto startDelay = std::chrono::milliseconds(2000);
inline constexpr auto settleTime = std::chrono::milliseconds(1500);
inline constexpr int tileHeight = 1600;
inline constexpr int tileStep = 1400;  // tiles overlap by 200 pixels
inline constexpr int sameLineDistance = 7;

// The output folder: only in a canary build, from the argument after the first "--l10n-capture"
// (relative to `currentDirectory`); none when that argument is last or missing.
std::optional<std::filesystem::path> requestedDir(std::span<const std::string> arguments, bool isCanary,
                                                  const std::filesystem::path& currentDirectory);

struct Screen {
  std::string id;
  std::string title;
  std::optional<QSize> size;  // none: the content's own fitting size
  std::function<QWidget*()> view;
  std::function<void()> prepare;
  std::function<void()> cleanup;
};

struct Shot {
  std::string id;
  std::string title;
  std::string file;  // "screens/<id>.png"
  int w = 0;
  int h = 0;
  std::vector<RecognisedLine> lines;
  bool operator==(const Shot&) const = default;
};

// "notices.json" of `dir` (a list of strings) cut into pages of 8; none when missing or malformed.
std::vector<std::vector<std::string>> noticePages(const std::filesystem::path& dir);

// A whole image's lines: in one piece up to 1600 pixels high, else in tiles of 1600 rows whose tops
// are 1400 apart, a line dropped when one with its text lies within 7 pixels in x and in y.
using TileReader = std::function<std::vector<RecognisedLine>(const QImage& tile, int offsetY)>;
std::vector<RecognisedLine> readLines(const QImage& image, const TileReader& readTile);

// The inventory: a pretty-printed array of the shots with every object's keys sorted.
std::string inventoryJSON(const std::vector<Shot>& shots);

class Tour {
 public:
  struct Surroundings {
    platform::MainQueue& main;
    platform::Clock& clock;
    std::function<void(std::string_view)> textLog;  // "APP" lines
    TileReader readTile = recogniseTile;
  };
  Tour(Surroundings surroundings, std::filesystem::path dir);

  // "L10N CAPTURE: <message>" to the text log, and the bare message appended to "capture.log".
  void note(std::string_view message) const;
  // Captures the screens in order, writes "raw.json" and notes "<n> screens → <dir>".
  platform::async::Async<std::vector<Shot>> run(std::vector<Screen> screens) const;

 private:
  platform::async::Async<std::optional<Shot>> capture(const Screen& screen, int slot) const;

  Surroundings surroundings_;
  std::filesystem::path dir_;
};

// "running in [\"en\"] (of [\"en\"]), accessibility trusted true": the localisations the process uses, those
// it has, and whether the desktop trusts it for accessibility.
std::string runningNote(const std::vector<std::string>& preferred, const std::vector<std::string>& available, bool trusted);

// The start-up's hand-off: 2.0 s later on the main queue, makes `dir` (with its parents), notes
// `running`, captures the screens `screens` builds then, and calls `exit` (the program ends the
// process there with status 0, without its orderly shutdown). The task is returned for tests.
platform::async::Task<void> runRequested(Tour::Surroundings surroundings, std::filesystem::path dir, std::string running,
                                         std::function<std::vector<Screen>()> screens, std::function<void()> exit);

}  // namespace tamsel::app::snapshots::L10nCapture
