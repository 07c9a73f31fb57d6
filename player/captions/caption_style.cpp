#include "player/captions/caption_style.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>

#include "platform/base/file.h"

namespace tamsel::player {
namespace {

struct FontCache {
  std::mutex lock;
  std::unordered_map<std::string, std::shared_ptr<const CaptionFont>> fonts;
};
FontCache& fontCache() {
  static FontCache* cache = new FontCache();
  return *cache;
}

std::string number(double value) {
  char buffer[64];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// A regular file of at least a byte (a FIFO or device in its place is refused without waiting).
bool readable(const std::filesystem::path& file) {
  const auto mapped = platform::MappedFile::open(file);
  return mapped && mapped->size() > 0;
}

}  // namespace

const CaptionStyle& CaptionStyle::tamsel() {
  static const CaptionStyle style{
      .fontURL = std::nullopt,
      .axes = {{"wght", 423}, {"XHGT", 15}, {"WDTH", -71}},
      .features = {{"cv02", 1}, {"cv15", 1}, {"cv12", 1}, {"cv22", 1}},
      .tracking = 35,
      .size = 0.055,
      .text = {1, 1, 1, 1},
      .backing = {12.0 / 255, 11.0 / 255, 9.0 / 255, 0.78},
      .originalScale = 0.8,
      .originalOpacity = 0.8,
      .reference = RGBA{169.0 / 255, 184.0 / 255, 196.0 / 255, 1},
      .upcoming = RGBA{238.0 / 255, 178.0 / 255, 74.0 / 255, 1},
      .maxPoints = defaultMaxPoints,
  };
  return style;
}

std::uint32_t CaptionStyle::tag(std::string_view name) {
  // The first four characters, whole: a multi-byte character counts once.
  std::size_t end = 0;
  for (int characters = 0; characters < 4 && end < name.size(); ++characters) {
    ++end;
    while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < end; ++i) value = (value << 8) + static_cast<unsigned char>(name[i]);
  return value;
}

std::shared_ptr<const CaptionFont> CaptionStyle::font(double points) const {
  const double size = std::min(points, maxPoints);
  std::string key = fontURL ? fontURL->string() : std::string();
  key += "|";
  for (const auto& [name, value] : axes) key += name + "=" + number(value) + ",";  // std::map: sorted by name
  key += "|";
  for (const auto& [name, value] : features) key += name + "=" + std::to_string(value) + ",";
  key += "|" + number(size);

  FontCache& cache = fontCache();
  {
    const std::scoped_lock hold(cache.lock);
    if (const auto found = cache.fonts.find(key); found != cache.fonts.end()) return found->second;
  }
  auto made = std::make_shared<CaptionFont>();
  if (fontURL && readable(*fontURL)) made->file = *fontURL;
  made->points = size;
  for (const auto& [name, value] : axes) made->axes[tag(name)] = value;
  made->features = features;
  const std::scoped_lock hold(cache.lock);
  cache.fonts[key] = made;  // two threads that missed at once: the later store wins, both are equal
  return made;
}

}  // namespace tamsel::player
