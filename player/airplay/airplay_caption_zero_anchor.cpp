#include "player/airplay/airplay_caption_zero_anchor.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace tamsel::player {

namespace {

using Failure = AirPlayCaptionZeroAnchor::Failure;
using Bytes = std::span<const std::uint8_t>;

// Thrown inside the reader only; validate() turns it into its result.
struct Refusal {
  Failure failure;
};
[[noreturn]] void refuse(Failure failure) { throw Refusal{failure}; }
void require(bool holds, Failure failure) {
  if (!holds) refuse(failure);
}

constexpr std::size_t mostBoxes = 4096;
constexpr std::int64_t mostSamples = 20000;

struct Box {
  std::string type;  // four bytes; a type with bytes outside printable ASCII never matches a name below
  std::size_t start = 0;
  std::size_t bodyStart = 0;
  std::size_t bodyEnd = 0;
  std::size_t size() const { return bodyEnd - bodyStart; }
};

struct Track {
  std::uint32_t id = 0;
  std::uint32_t timescale = 0;
  std::string kind;
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t description = 0;
};

std::uint64_t number(Bytes buffer, std::size_t offset, std::size_t width) {
  require(width >= 1 && width <= 8 && offset <= buffer.size() && width <= buffer.size() - offset, Failure::malformed);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | buffer[offset + i];
  return value;
}

// A field of a box's body: offset from the body's start, which must fit inside the body.
std::uint64_t field(Bytes buffer, const Box& box, std::size_t offset, std::size_t width) {
  require(offset <= box.size() && width <= box.size() - offset, Failure::malformed);
  return number(buffer, box.bodyStart + offset, width);
}

std::vector<Box> boxes(Bytes buffer, std::size_t from, std::size_t to) {
  require(from <= to && to <= buffer.size(), Failure::malformed);
  std::vector<Box> list;
  std::size_t at = from;
  while (at != to) {
    require(list.size() < mostBoxes && to - at >= 8, Failure::resourceLimit);
    std::uint64_t size = number(buffer, at, 4);
    std::string type;
    for (std::size_t i = 4; i < 8; ++i) {
      const auto byte = buffer[at + i];
      type.push_back(byte >= 32 && byte < 127 ? static_cast<char>(byte) : '\x01');
    }
    std::size_t header = 8;
    if (size == 1) {
      require(to - at >= 16, Failure::malformed);
      size = number(buffer, at + 8, 8);
      header = 16;
      require(size >= 16, Failure::malformed);
    } else {
      require(size >= 8, Failure::malformed);
    }
    require(size <= to - at, Failure::malformed);
    list.push_back(Box{type, at, at + header, at + static_cast<std::size_t>(size)});
    at += static_cast<std::size_t>(size);
  }
  return list;
}
std::vector<Box> children(Bytes buffer, const Box& box) { return boxes(buffer, box.bodyStart, box.bodyEnd); }

std::optional<Box> unique(std::string_view type, const std::vector<Box>& list) {
  std::optional<Box> found;
  for (const Box& box : list) {
    if (box.type != type) continue;
    require(!found, Failure::malformed);
    found = box;
  }
  return found;
}

Box present(std::string_view type, const std::vector<Box>& list, Failure missing) {
  auto found = unique(type, list);
  require(found.has_value(), missing);
  return *found;
}

void onlyOf(const std::vector<Box>& list, std::initializer_list<std::string_view> types, Failure other) {
  for (const Box& box : list) require(std::ranges::find(types, box.type) != types.end(), other);
}

void validateIdentityEdit(Bytes buffer, const Box& edts) {
  const auto inside = children(buffer, edts);
  require(inside.size() == 1 && inside[0].type == "elst", Failure::unsupported);
  const Box& elst = inside[0];
  const auto vflags = field(buffer, elst, 0, 4);
  const auto version = vflags >> 24;
  require((version == 0 || version == 1) && (vflags & 0xffffff) == 0, Failure::unsupported);
  const std::size_t width = version == 1 ? 8 : 4;
  const auto count = field(buffer, elst, 4, 4);
  const auto segmentDuration = field(buffer, elst, 8, width);
  const auto mediaTime = field(buffer, elst, 8 + width, width);
  const auto rate = field(buffer, elst, 8 + 2 * width, 4);
  require(count == 1 && segmentDuration == 0 && mediaTime == 0 && rate == 65536 && 12 + 2 * width == elst.size(),
          Failure::unsupported);
}

void validateSamples(Bytes buffer, const Box& minf, const std::string& kind) {
  const auto stbl = unique("stbl", children(buffer, minf));
  require(stbl.has_value(), Failure::malformed);
  const auto tables = children(buffer, *stbl);
  onlyOf(tables, {"stsd", "stts", "stsc", "stsz", "stco", "co64"}, Failure::unsupported);
  const Box stsd = present("stsd", tables, Failure::unsupported);
  require(stsd.size() >= 8 && field(buffer, stsd, 0, 4) == 0 && field(buffer, stsd, 4, 4) == 1, Failure::unsupported);
  for (const Box& table : tables) {
    if (table.type == "stsd") continue;
    if (table.type == "stsz") {
      require(table.size() == 12 && field(buffer, table, 0, 8) == 0 && field(buffer, table, 8, 4) == 0, Failure::unsupported);
    } else {
      require(table.size() == 8 && field(buffer, table, 0, 8) == 0, Failure::unsupported);
    }
  }
  const auto entries = boxes(buffer, stsd.bodyStart + 8, stsd.bodyEnd);
  require(entries.size() == 1, Failure::unsupported);
  const Box& entry = entries[0];
  const bool video = kind == "vide";
  const std::size_t fixed = video ? 78 : 28;
  require(entry.size() >= fixed, Failure::unsupported);
  static constexpr std::array<std::string_view, 4> videoEntries = {"avc1", "avc3", "hvc1", "hev1"};
  static constexpr std::array<std::string_view, 3> audioEntries = {"mp4a", "ac-3", "ec-3"};
  require(video ? std::ranges::find(videoEntries, entry.type) != videoEntries.end()
                : std::ranges::find(audioEntries, entry.type) != audioEntries.end(),
          Failure::unsupported);
  require(field(buffer, entry, 6, 2) == 1, Failure::unsupported);
  if (!video) require(field(buffer, entry, 8, 2) == 0, Failure::unsupported);
  onlyOf(boxes(buffer, entry.bodyStart + fixed, entry.bodyEnd),
         {"avcC", "hvcC", "esds", "dac3", "dec3", "pasp", "btrt", "colr", "clap", "fiel", "chan"}, Failure::unsupported);
}

std::vector<Track> readTracks(Bytes buffer) {
  const auto top = boxes(buffer, 0, buffer.size());
  onlyOf(top, {"ftyp", "moov", "free"}, Failure::unsupported);
  present("ftyp", top, Failure::unsupported);
  const Box moov = present("moov", top, Failure::unsupported);
  const auto movie = children(buffer, moov);
  onlyOf(movie, {"mvhd", "trak", "mvex", "udta", "meta"}, Failure::unsupported);
  const Box mvex = present("mvex", movie, Failure::unsupported);
  const auto trexes = children(buffer, mvex);
  onlyOf(trexes, {"trex"}, Failure::unsupported);
  std::vector<Box> traks;
  for (const Box& box : movie) {
    if (box.type == "trak") traks.push_back(box);
  }
  require((traks.size() == 1 || traks.size() == 2) && traks.size() == trexes.size(), Failure::unsupported);

  std::vector<Track> tracks;
  for (const Box& trak : traks) {
    const auto parts = children(buffer, trak);
    if (const auto edts = unique("edts", parts)) validateIdentityEdit(buffer, *edts);
    onlyOf(parts, {"tkhd", "mdia", "udta", "edts"}, Failure::unsupported);
    const Box tkhd = present("tkhd", parts, Failure::unsupported);
    const Box mdia = present("mdia", parts, Failure::unsupported);
    Track track;
    const auto tkhdFlags = field(buffer, tkhd, 0, 4);
    const auto tkhdVersion = tkhdFlags >> 24;
    require(tkhdVersion <= 1 && tkhd.size() >= (tkhdVersion == 0 ? 84u : 96u), Failure::unsupported);
    require((tkhdFlags & 1) != 0, Failure::unsupported);
    track.id = static_cast<std::uint32_t>(field(buffer, tkhd, tkhdVersion == 0 ? 12 : 20, 4));
    require(track.id != 0 && std::ranges::none_of(tracks, [&](const Track& t) { return t.id == track.id; }), Failure::malformed);
    const auto media = children(buffer, mdia);
    onlyOf(media, {"mdhd", "hdlr", "minf"}, Failure::unsupported);
    const Box mdhd = present("mdhd", media, Failure::unsupported);
    const Box hdlr = present("hdlr", media, Failure::unsupported);
    const Box minf = present("minf", media, Failure::unsupported);
    require(hdlr.size() >= 12, Failure::unsupported);
    const auto mdhdVersion = field(buffer, mdhd, 0, 1);
    require(mdhdVersion <= 1 && mdhd.size() >= (mdhdVersion == 0 ? 24u : 36u), Failure::malformed);
    track.timescale = static_cast<std::uint32_t>(field(buffer, mdhd, mdhdVersion == 0 ? 12 : 20, 4));
    require(track.timescale != 0 && track.timescale <= 1000000000, Failure::unsupported);
    for (std::size_t i = 8; i < 12; ++i) track.kind.push_back(static_cast<char>(buffer[hdlr.bodyStart + i]));
    require((track.kind == "vide" || track.kind == "soun") &&
                std::ranges::none_of(tracks, [&](const Track& t) { return t.kind == track.kind; }),
            Failure::unsupported);
    validateSamples(buffer, minf, track.kind);
    std::optional<Box> matching;
    for (const Box& trex : trexes) {
      if (field(buffer, trex, 4, 4) != track.id) continue;
      require(trex.size() == 24 && field(buffer, trex, 0, 4) == 0, Failure::malformed);
      require(!matching, Failure::unsupported);
      matching = trex;
    }
    require(matching.has_value(), Failure::unsupported);
    track.description = static_cast<std::uint32_t>(field(buffer, *matching, 8, 4));
    track.duration = static_cast<std::uint32_t>(field(buffer, *matching, 12, 4));
    track.size = static_cast<std::uint32_t>(field(buffer, *matching, 16, 4));
    tracks.push_back(track);
  }
  require(std::ranges::any_of(tracks, [](const Track& t) { return t.kind == "vide"; }), Failure::unsupported);
  return tracks;
}

void validateIndex(Bytes buffer, const Box& sidx, const std::vector<Track>& tracks) {
  const auto vflags = field(buffer, sidx, 0, 4);
  const auto version = vflags >> 24;
  require((version == 0 || version == 1) && (vflags & 0xffffff) == 0, Failure::unsupported);
  const auto reference = field(buffer, sidx, 4, 4);
  const auto timescale = field(buffer, sidx, 8, 4);
  require(std::ranges::any_of(tracks, [&](const Track& t) { return t.id == reference && t.timescale == timescale; }),
          Failure::unsupported);
  const std::size_t width = version == 1 ? 8 : 4;
  require(field(buffer, sidx, 12, width) == 0, Failure::nonzeroPresentationOrigin);
  const auto firstOffset = field(buffer, sidx, 12 + width, width);
  const std::uint64_t after = buffer.size() - sidx.bodyEnd;
  require(after == 0 ? firstOffset == 0 : firstOffset <= after, Failure::malformed);
  std::size_t at = 12 + 2 * width;
  require(field(buffer, sidx, at, 2) == 0, Failure::malformed);
  const auto count = field(buffer, sidx, at + 2, 2);
  require(count != 0 && count <= 256, Failure::resourceLimit);
  at += 4;
  std::uint64_t referenced = 0;
  for (std::uint64_t i = 0; i < count; ++i, at += 12) {
    const auto first = field(buffer, sidx, at, 4);
    const auto duration = field(buffer, sidx, at + 4, 4);
    field(buffer, sidx, at + 8, 4);
    require(first != 0 && (first & 0x80000000u) == 0 && duration != 0, Failure::unsupported);
    referenced += first & 0x7fffffffu;
  }
  require(at == sidx.size() && after - firstOffset >= referenced, Failure::malformed);
}

AirPlayCaptionZeroAnchor::Evidence validateSegment(Bytes init, Bytes segment) {
  require(!init.empty() && !segment.empty() && init.size() <= 2097152 && segment.size() <= 16777216, Failure::resourceLimit);
  const auto tracks = readTracks(init);
  const auto top = boxes(segment, 0, segment.size());
  onlyOf(top, {"styp", "sidx", "moof", "mdat", "free", "prft"}, Failure::unsupported);
  const Box moof = present("moof", top, Failure::unsupported);
  const Box mdat = present("mdat", top, Failure::unsupported);
  require(moof.start < mdat.start, Failure::unsupported);
  for (const Box& box : top) {
    if (box.type == "sidx") validateIndex(segment, box, tracks);
  }
  const auto fragment = children(segment, moof);
  onlyOf(fragment, {"mfhd", "traf"}, Failure::unsupported);
  const auto mfhd = unique("mfhd", fragment);
  require(mfhd && mfhd->size() == 8 && field(segment, *mfhd, 0, 4) == 0, Failure::unsupported);
  std::vector<Box> trafs;
  for (const Box& box : fragment) {
    if (box.type == "traf") trafs.push_back(box);
  }
  require(trafs.size() == tracks.size(), Failure::unsupported);

  AirPlayCaptionZeroAnchor::Evidence evidence;
  std::vector<std::pair<std::size_t, std::size_t>> runRanges;
  std::int64_t segmentSamples = 0;
  std::vector<std::uint32_t> seen;
  for (const Box& traf : trafs) {
    const auto parts = children(segment, traf);
    onlyOf(parts, {"tfhd", "tfdt", "trun"}, Failure::unsupported);
    const Box tfhd = present("tfhd", parts, Failure::unsupported);
    const Box tfdt = present("tfdt", parts, Failure::unsupported);
    require(tfhd.size() >= 4, Failure::malformed);
    const auto tfhdFlags = field(segment, tfhd, 0, 4);
    require((tfhdFlags & ~std::uint64_t{0x3a}) == 0x020000, Failure::unsupported);
    const auto id = static_cast<std::uint32_t>(field(segment, tfhd, 4, 4));
    const auto track = std::ranges::find_if(tracks, [&](const Track& t) { return t.id == id; });
    require(std::ranges::find(seen, id) == seen.end() && track != tracks.end(), Failure::unsupported);
    seen.push_back(id);
    std::size_t at = 8;
    auto optional = [&](std::uint64_t flag, std::uint32_t fallback) {
      if ((tfhdFlags & flag) == 0) return fallback;
      const auto value = static_cast<std::uint32_t>(field(segment, tfhd, at, 4));
      at += 4;
      return value;
    };
    const std::uint32_t description = optional(0x02, track->description);
    const std::uint32_t defaultDuration = optional(0x08, track->duration);
    const std::uint32_t defaultSize = optional(0x10, track->size);
    optional(0x20, 0);
    require(description == 1 && at == tfhd.size(), Failure::unsupported);

    const auto tfdtFlags = field(segment, tfdt, 0, 4);
    const auto tfdtVersion = tfdtFlags >> 24;
    require((tfdtFlags & 0xffffff) == 0 && ((tfdtVersion == 0 && tfdt.size() == 8) || (tfdtVersion == 1 && tfdt.size() == 12)),
            Failure::malformed);
    const std::uint64_t base = field(segment, tfdt, 4, tfdtVersion == 1 ? 8 : 4);
    require(base < (std::uint64_t{1} << 63), Failure::malformed);

    std::vector<Box> truns;
    for (const Box& box : parts) {
      if (box.type == "trun") truns.push_back(box);
    }
    require(!truns.empty() && truns.size() <= 256, Failure::resourceLimit);
    const auto limit = static_cast<std::int64_t>(120) * track->timescale;
    auto decode = static_cast<std::int64_t>(base);
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    std::int64_t samples = 0;
    std::optional<std::size_t> position;
    for (const Box& trun : truns) {
      require(trun.size() >= 4, Failure::malformed);
      const auto vflags = field(segment, trun, 0, 4);
      const auto version = vflags >> 24;
      const auto flags = vflags & 0xffffff;
      require(version <= 1 && (flags & ~std::uint64_t{0xf05}) == 0, Failure::unsupported);
      const auto count = static_cast<std::int64_t>(field(segment, trun, 4, 4));
      require(count != 0 && segmentSamples + count <= mostSamples, Failure::resourceLimit);
      segmentSamples += count;
      samples += count;
      std::size_t cursor = 8;
      if (flags & 0x001) {
        const auto offset = field(segment, trun, cursor, 4);
        cursor += 4;
        require(offset < 0x80000000u, Failure::unsupported);
        position = moof.start + static_cast<std::size_t>(offset);
      } else {
        require(position.has_value(), Failure::unsupported);
      }
      if (flags & 0x004) cursor += 4;
      require(cursor <= trun.size(), Failure::malformed);
      const std::size_t dataStart = *position;
      for (std::int64_t i = 0; i < count; ++i) {
        std::uint64_t duration = defaultDuration, size = defaultSize;
        std::int64_t composition = 0;
        if (flags & 0x100) duration = field(segment, trun, cursor, 4), cursor += 4;
        if (flags & 0x200) size = field(segment, trun, cursor, 4), cursor += 4;
        if (flags & 0x400) field(segment, trun, cursor, 4), cursor += 4;
        if (flags & 0x800) {
          const auto raw = static_cast<std::uint32_t>(field(segment, trun, cursor, 4));
          cursor += 4;
          composition = version == 1 ? static_cast<std::int32_t>(raw) : static_cast<std::int64_t>(raw);
        }
        require(duration != 0 && static_cast<std::int64_t>(duration) <= limit && size != 0, Failure::malformed);
        require(*position >= mdat.bodyStart && *position <= mdat.bodyEnd && size <= mdat.bodyEnd - *position,
                Failure::malformed);
        std::int64_t presentation = 0;
        require(!__builtin_add_overflow(decode, composition, &presentation) && presentation >= 0, Failure::malformed);
        earliest = std::min(earliest, presentation);
        require(decode <= std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(duration), Failure::malformed);
        decode += static_cast<std::int64_t>(duration);
        *position += static_cast<std::size_t>(size);
      }
      require(cursor == trun.size(), Failure::malformed);
      runRanges.emplace_back(dataStart, *position);
    }
    require(decode - static_cast<std::int64_t>(base) <= limit, Failure::resourceLimit);
    require(earliest == 0, Failure::nonzeroPresentationOrigin);
    evidence.tracks.push_back({id, track->timescale, samples, 0});
  }
  std::ranges::sort(runRanges);
  for (std::size_t i = 1; i < runRanges.size(); ++i) require(runRanges[i].first >= runRanges[i - 1].second, Failure::malformed);
  std::ranges::sort(evidence.tracks, {}, &AirPlayCaptionZeroAnchor::Evidence::Track::id);
  return evidence;
}

}  // namespace

std::string_view AirPlayCaptionZeroAnchor::caseName(Failure failure) {
  switch (failure) {
    case Failure::resourceLimit: return "resourceLimit";
    case Failure::malformed: return "malformed";
    case Failure::unsupported: return "unsupported";
    case Failure::nonzeroPresentationOrigin: return "nonzeroPresentationOrigin";
  }
  return "";
}

std::expected<AirPlayCaptionZeroAnchor::Evidence, AirPlayCaptionZeroAnchor::Failure> AirPlayCaptionZeroAnchor::validate(
    std::span<const std::uint8_t> initialization, std::span<const std::uint8_t> firstMediaSegment) {
  try {
    return validateSegment(initialization, firstMediaSegment);
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.failure);
  }
}

}  // namespace tamsel::player
