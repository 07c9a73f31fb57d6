#include "platform/ui/testing/reference_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageWriter>

#include "platform/testing/build_paths.h"

namespace tamsel::platform::ui::testing {

namespace {

bool updating() {
  const char* update = std::getenv("TAMSEL_SNAPSHOT_UPDATE");
  return update != nullptr && std::strcmp(update, "1") == 0;
}

// The strongest channel difference, over white as the window behind a translucent pixel.
int distance(QRgb a, QRgb b) {
  const auto over = [](QRgb pixel, int channel) {
    const int alpha = qAlpha(pixel);
    return (channel * alpha + 255 * (255 - alpha)) / 255;
  };
  const int red = std::abs(over(a, qRed(a)) - over(b, qRed(b)));
  const int green = std::abs(over(a, qGreen(a)) - over(b, qGreen(b)));
  const int blue = std::abs(over(a, qBlue(a)) - over(b, qBlue(b)));
  return std::max({red, green, blue});
}

// Whether `pixel` lies, channel by channel, within what `image` holds at (x, y) and beside it (give
// or take half the level): an edge drawn a fraction of a pixel aside blends the values around it.
bool matchedNear(QRgb pixel, const QImage& image, int x, int y) {
  const auto over = [](QRgb p, int channel) { return (channel * qAlpha(p) + 255 * (255 - qAlpha(p))) / 255; };
  int low[3] = {255, 255, 255}, high[3] = {0, 0, 0};
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int nx = x + dx, ny = y + dy;
      if (nx < 0 || ny < 0 || nx >= image.width() || ny >= image.height()) continue;
      const QRgb near = image.pixel(nx, ny);
      const int channels[3] = {over(near, qRed(near)), over(near, qGreen(near)), over(near, qBlue(near))};
      for (int c = 0; c < 3; ++c) {
        low[c] = std::min(low[c], channels[c]);
        high[c] = std::max(high[c], channels[c]);
      }
    }
  const int own[3] = {over(pixel, qRed(pixel)), over(pixel, qGreen(pixel)), over(pixel, qBlue(pixel))};
  for (int c = 0; c < 3; ++c)
    if (own[c] < low[c] - changedChannelLevel || own[c] > high[c] + changedChannelLevel) return false;
  return true;
}

void write(const QImage& image, const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  QImageWriter writer(QString::fromStdString(path.string()), "PNG");
  writer.setQuality(0);  // Qt's PNG writer: the least quality number is zlib's strongest compression
  writer.write(image);
}

// Snapshots named in snapshots/unstable_snapshots.txt draw differently from run to run (a clock, a
// random code, a video frame): they keep their layout check and their PNG under the build folder,
// but no reference.
bool unstable(const std::string& snapshot) {
  static const std::set<std::string> named = [] {
    std::set<std::string> read;
    std::ifstream file(platform::testing::sourcePath("snapshots/unstable_snapshots.txt"));
    for (std::string line; std::getline(file, line);)
      if (!line.empty() && !line.starts_with('#')) read.insert(line.substr(0, line.find(' ')));
    return read;
  }();
  return named.contains(snapshot) || named.contains(snapshot.substr(0, snapshot.find('/')) + "/*");
}

}  // namespace

QImage referenceForm(const QImage& snapshot) {
  QImage image = snapshot.convertToFormat(QImage::Format_ARGB32);
  if (std::max(image.width(), image.height()) > referenceSide)
    image = image.scaled(referenceSide, referenceSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  bool opaque = true;
  for (int y = 0; y < image.height() && opaque; ++y)
    for (int x = 0; x < image.width() && opaque; ++x) opaque = qAlpha(image.pixel(x, y)) == 255;
  return opaque ? image.convertToFormat(QImage::Format_RGB32) : image;
}

std::filesystem::path referenceFile(const std::string& suite, const std::string& name) {
  return std::filesystem::path(platform::testing::sourcePath("snapshots")) / suite / (name + ".png");
}

std::optional<long> changedPixels(const QImage& actualImage, const QImage& referenceImage, QImage* difference) {
  if (actualImage.size() != referenceImage.size()) return std::nullopt;
  const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
  const QImage reference = referenceImage.convertToFormat(QImage::Format_ARGB32);
  if (difference != nullptr) {
    *difference = reference.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < difference->height(); ++y)
      for (int x = 0; x < difference->width(); ++x) {
        const int grey = qGray(difference->pixel(x, y));
        const int faded = 255 - (255 - grey) / 4;
        difference->setPixel(x, y, qRgb(faded, faded, faded));
      }
  }
  long changed = 0;
  for (int y = 0; y < actual.height(); ++y)
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb now = actual.pixel(x, y);
      const QRgb before = reference.pixel(x, y);
      if (distance(now, before) < changedChannelLevel) continue;
      if (matchedNear(now, reference, x, y) && matchedNear(before, actual, x, y)) continue;
      ++changed;
      if (difference != nullptr) difference->setPixel(x, y, qRgb(230, 0, 0));
    }
  return changed;
}

void expectMatchesReference(const QImage& snapshot, const std::string& suite, const std::string& name) {
  if (QGuiApplication::platformName() != "offscreen" || unstable(suite + "/" + name)) return;
#if defined(__SANITIZE_THREAD__)
  // The thread lane checks the views' threads, not their pixels: at its pace a focused field's caret
  // has blinked on by the time of the picture, which the plain build's references do not show.
  return;
#endif
  const QImage actual = referenceForm(snapshot);
  const std::filesystem::path reference = referenceFile(suite, name);
  const std::filesystem::path folder = reference.parent_path();
  const std::filesystem::path actualFile = folder / (name + ".actual.png");
  const std::filesystem::path differenceFile = folder / (name + ".diff.png");
  std::error_code ignored;
  std::filesystem::remove(actualFile, ignored);
  std::filesystem::remove(differenceFile, ignored);

  const QImage before(QString::fromStdString(reference.string()));
  QImage difference;
  const std::optional<long> changed = before.isNull() ? std::nullopt : changedPixels(actual, before, &difference);
  if (changed && *changed <= changedPixelsAllowed) return;
  if (updating()) {
    write(actual, reference);
    return;
  }
  write(actual, actualFile);
  if (before.isNull()) {
    ADD_FAILURE() << "snapshot " << suite << "/" << name << ": no reviewed reference " << reference.string()
                  << " (scripts/snapshots --update writes it; the snapshot is " << actualFile.string() << ")";
    return;
  }
  if (!changed) {
    ADD_FAILURE() << "snapshot " << suite << "/" << name << ": " << actual.width() << "x" << actual.height()
                  << " px, its reference " << reference.string() << " is " << before.width() << "x" << before.height()
                  << " (the snapshot is " << actualFile.string() << ")";
    return;
  }
  write(difference, differenceFile);
  ADD_FAILURE() << "snapshot " << suite << "/" << name << ": " << *changed << " pixels changed against "
                << reference.string() << " (" << changedPixelsAllowed << " allowed; see " << actualFile.string()
                << " and " << differenceFile.string() << ")";
}

}  // namespace tamsel::platform::ui::testing
