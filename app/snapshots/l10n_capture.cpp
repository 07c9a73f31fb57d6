#include "app/snapshots/l10n_capture.h"

#include <cstdlib>
#include <fstream>
#include <memory>

#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "app/snapshots/offscreen_draw.h"
#include "app/snapshots/png_file.h"
#include "platform/async/sleep.h"
#include "platform/async/task.h"
#include "platform/base/file.h"

namespace tamsel::app::snapshots::L10nCapture {

namespace fs = std::filesystem;
using platform::async::Async;

std::optional<fs::path> requestedDir(std::span<const std::string> arguments, bool isCanary, const fs::path& currentDirectory) {
  if (!isCanary) return std::nullopt;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != argument) continue;
    if (i + 1 == arguments.size()) return std::nullopt;
    const fs::path dir(arguments[i + 1]);
    return dir.is_absolute() ? dir : currentDirectory / dir;
  }
  return std::nullopt;
}

std::vector<std::vector<std::string>> noticePages(const fs::path& dir) {
  const auto text = platform::readFileText(dir / "notices.json", platform::file_limits::document);
  return text ? noticePagesOf(*text) : std::vector<std::vector<std::string>>{};
}

std::vector<RecognisedLine> readLines(const QImage& image, const TileReader& readTile) {
  if (image.height() <= tileHeight) return readTile(image, 0);
  std::vector<RecognisedLine> lines;
  for (int top = 0;; top += tileStep) {
    const int height = std::min(tileHeight, image.height() - top);
    const QImage tile = image.copy(0, top, image.width(), height);
    if (!tile.isNull()) {
      for (RecognisedLine& line : readTile(tile, top)) {
        const bool seen = std::any_of(lines.begin(), lines.end(), [&](const RecognisedLine& kept) {
          return kept.text == line.text && std::abs(kept.box[0] - line.box[0]) <= sameLineDistance &&
                 std::abs(kept.box[1] - line.box[1]) <= sameLineDistance;
        });
        if (!seen) lines.push_back(std::move(line));
      }
    }
    if (top + height >= image.height()) break;
  }
  return lines;
}

std::string inventoryJSON(const std::vector<Shot>& shots) {
  nlohmann::json inventory = nlohmann::json::array();  // objects keep their keys sorted
  for (const Shot& shot : shots) {
    nlohmann::json lines = nlohmann::json::array();
    for (const RecognisedLine& line : shot.lines) lines.push_back({{"text", line.text}, {"box", line.box}});
    inventory.push_back(
        {{"id", shot.id}, {"title", shot.title}, {"file", shot.file}, {"w", shot.w}, {"h", shot.h}, {"lines", lines}});
  }
  return inventory.dump(2) + "\n";
}

Tour::Tour(Surroundings surroundings, fs::path dir) : surroundings_(std::move(surroundings)), dir_(std::move(dir)) {}

void Tour::note(std::string_view message) const {
  if (surroundings_.textLog) surroundings_.textLog("L10N CAPTURE: " + std::string(message));
  std::ofstream log(dir_ / "capture.log", std::ios::app | std::ios::binary);
  log << message << '\n';
}

Async<std::vector<Shot>> Tour::run(std::vector<Screen> screens) const {
  std::error_code ignored;
  fs::create_directories(dir_ / "screens", ignored);
  std::vector<Shot> shots;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (auto shot = co_await capture(screens[i], static_cast<int>(i))) shots.push_back(std::move(*shot));
  }
  (void)platform::writeFileAtomically(dir_ / "raw.json", inventoryJSON(shots));
  note(std::to_string(shots.size()) + " screens → " + dir_.string());
  co_return shots;
}

Async<std::optional<Shot>> Tour::capture(const Screen& screen, int slot) const {
  if (screen.prepare) screen.prepare();
  auto cleanup = [&screen] {
    if (screen.cleanup) screen.cleanup();
  };
  auto window = paperWindow(screen.view ? screen.view() : nullptr);
  const QSize size = screen.size.value_or(window->sizeHint());
  if (size.width() <= 0 || size.height() <= 0) {
    cleanup();
    co_return std::nullopt;
  }
  window->setFixedSize(size);
  window->move(-30000 - 2000 * (slot % 8), -30000);
  window->show();
  co_await platform::async::sleep(settleTime, surroundings_.clock);

  window->layout()->activate();
  QImage image(window->size() * 2, QImage::Format_ARGB32_Premultiplied);
  const std::string file = "screens/" + screen.id + ".png";
  bool drawn = !image.isNull();
  if (drawn) {
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    window->render(&painter);
  }
  if (!drawn || !writePNG(image, dir_ / file)) {
    window.reset();
    cleanup();
    co_return std::nullopt;
  }
  const auto reading = platform::async::detached(
      [image, read = surroundings_.readTile]() -> Async<std::vector<RecognisedLine>> { co_return readLines(image, read); });
  std::vector<RecognisedLine> lines = co_await reading.value();
  note(screen.id + " " + std::to_string(image.width()) + "×" + std::to_string(image.height()) + ", " +
       std::to_string(lines.size()) + " lines read");
  window.reset();
  cleanup();
  co_return Shot{.id = screen.id, .title = screen.title, .file = file, .w = image.width(), .h = image.height(),
                 .lines = std::move(lines)};
}

std::string runningNote(const std::vector<std::string>& preferred, const std::vector<std::string>& available, bool trusted) {
  auto quoted = [](const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& item : list) out += (out.empty() ? "\"" : ", \"") + item + "\"";
    return "[" + out + "]";
  };
  return "running in " + quoted(preferred) + " (of " + quoted(available) + "), accessibility trusted " + (trusted ? "true" : "false");
}

platform::async::Task<void> runRequested(Tour::Surroundings surroundings, fs::path dir, std::string running,
                                         std::function<std::vector<Screen>()> screens, std::function<void()> exit) {
  const platform::async::Executor main = surroundings.main.executor();
  return platform::async::spawn(main, [surroundings = std::move(surroundings), dir = std::move(dir), running = std::move(running),
                                       screens = std::move(screens), exit = std::move(exit)]() -> Async<void> {
    co_await platform::async::sleep(startDelay, surroundings.clock);
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    const Tour tour(surroundings, dir);
    tour.note(running);
    co_await tour.run(screens());
    exit();
  });
}

}  // namespace tamsel::app::snapshots::L10nCapture
