#include "player/cast/cast_captions_zero_anchor.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace tamsel::player {

namespace {

using AnchorFailure = AirPlayCaptionZeroAnchor::Failure;
using ByteView = std::span<const std::uint8_t>;

// Thrown inside the reader only; validate() turns it into its result.
struct Refusal {
  AnchorFailure failure;
};
[[noreturn]] void refuse(AnchorFailure failure) { throw Refusal{failure}; }
void require(bool holds, AnchorFailure failure) {
  if (!holds) refuse(failure);
}

constexpr std::size_t mostBoxes = 4096;
constexpr std::int64_t mostSamples = 20000;

struct AnchorBox {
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

std::uint64_t bigEndianValue(ByteView buffer, std::size_t offset, std::size_t width) {
  require(width >= 1 && width <= 8 && offset <= buffer.size() && width <= buffer.size() - offset, AnchorFailure::malformed);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | buffer[offset + i];
  return value;
}

// A field of a box's body: offset from the body's start, which must fit inside the body.
std::uint64_t field(ByteView buffer, const AnchorBox& box, std::size_t offset, std::size_t width) {
  require(offset <= box.size() && width <= box.size() - offset, AnchorFailure::malformed);
  return bigEndianValue(buffer, box.bodyStart + offset, width);
}

std::vector<AnchorBox> boxes(ByteView buffer, std::size_t from, std::size_t to) {
  require(from <= to && to <= buffer.size(), AnchorFailure::malformed);
  std::vector<AnchorBox> list;
  std::size_t at = from;
  while (at != to) {
    require(list.size() < mostBoxes && to - at >= 8, AnchorFailure::resourceLimit);
    std::uint64_t size = bigEndianValue(buffer, at, 4);
    std::string type;
    for (std::size_t i = 4; i < 8; ++i) {
      const auto byte = buffer[at + i];
      type.push_back(byte >= 32 && byte < 127 ? static_cast<char>(byte) : '\x01');
    }
    std::size_t header = 8;
    if (size == 1) {
      require(to - at >= 16, AnchorFailure::malformed);
      size = bigEndianValue(buffer, at + 8, 8);
      header = 16;
      require(size >= 16, AnchorFailure::malformed);
    } else {
      require(size >= 8, AnchorFailure::malformed);
    }
    require(size <= to - at, AnchorFailure::malformed);
    list.push_back(AnchorBox{type, at, at + header, at + static_cast<std::size_t>(size)});
    at += static_cast<std::size_t>(size);
  }
  return list;
}
std::vector<AnchorBox> children(ByteView buffer, const AnchorBox& box) { return boxes(buffer, box.bodyStart, box.bodyEnd); }

std::optional<AnchorBox> unique(std::string_view type, const std::vector<AnchorBox>& list) {
  std::optional<AnchorBox> found;
  for (const AnchorBox& box : list) {
    if (box.type != type) continue;
    require(!found, AnchorFailure::malformed);
    found = box;
  }
  return found;
}

AnchorBox present(std::string_view type, const std::vector<AnchorBox>& list, AnchorFailure missing) {
  auto found = unique(type, list);
  require(found.has_value(), missing);
  return *found;
}

void onlyOf(const std::vector<AnchorBox>& list, std::initializer_list<std::string_view> types, AnchorFailure other) {
  for (const AnchorBox& box : list) require(std::ranges::find(types, box.type) != types.end(), other);
}

void validateIdentityEdit(ByteView buffer, const AnchorBox& edts) {
  const auto inside = children(buffer, edts);
  require(inside.size() == 1 && inside[0].type == "elst", AnchorFailure::unsupported);
  const AnchorBox& elst = inside[0];
  const auto vflags = field(buffer, elst, 0, 4);
  const auto version = vflags >> 24;
  require((version == 0 || version == 1) && (vflags & 0xffffff) == 0, AnchorFailure::unsupported);
  const std::size_t width = version == 1 ? 8 : 4;
  const auto count = field(buffer, elst, 4, 4);
  const auto segmentDuration = field(buffer, elst, 8, width);
  const auto mediaTime = field(buffer, elst, 8 + width, width);
  const auto rate = field(buffer, elst, 8 + 2 * width, 4);
  require(count == 1 && segmentDuration == 0 && mediaTime == 0 && rate == 65536 && 12 + 2 * width == elst.size(),
          AnchorFailure::unsupported);
}

void validateSamples(ByteView buffer, const AnchorBox& minf, const std::string& kind) {
  const auto stbl = unique("stbl", children(buffer, minf));
  require(stbl.has_value(), AnchorFailure::malformed);
  const auto tables = children(buffer, *stbl);
  onlyOf(tables, {"stsd", "stts", "stsc", "stsz", "stco", "co64"}, AnchorFailure::unsupported);
  const AnchorBox stsd = present("stsd", tables, AnchorFailure::unsupported);
  require(stsd.size() >= 8 && field(buffer, stsd, 0, 4) == 0 && field(buffer, stsd, 4, 4) == 1, AnchorFailure::unsupported);
  for (const AnchorBox& table : tables) {
    if (table.type == "stsd") continue;
    if (table.type == "stsz") {
      require(table.size() == 12 && field(buffer, table, 0, 8) == 0 && field(buffer, table, 8, 4) == 0, AnchorFailure::unsupported);
    } else {
      require(table.size() == 8 && field(buffer, table, 0, 8) == 0, AnchorFailure::unsupported);
    }
  }
  const auto entries = boxes(buffer, stsd.bodyStart + 8, stsd.bodyEnd);
  require(entries.size() == 1, AnchorFailure::unsupported);
  const AnchorBox& entry = entries[0];
  const bool video = kind == "vide";
  const std::size_t fixed = video ? 78 : 28;
  require(entry.size() >= fixed, AnchorFailure::unsupported);
  static constexpr std::array<std::string_view, 4> videoEntries = {"avc1", "avc3", "hvc1", "hev1"};
  static constexpr std::array<std::string_view, 3> audioEntries = {"mp4a", "ac-3", "ec-3"};
  require(video ? std::ranges::find(videoEntries, entry.type) != videoEntries.end()
                : std::ranges::find(audioEntries, entry.type) != audioEntries.end(),
          AnchorFailure::unsupported);
  require(field(buffer, entry, 6, 2) == 1, AnchorFailure::unsupported);
  if (!video) require(field(buffer, entry, 8, 2) == 0, AnchorFailure::unsupported);
  onlyOf(boxes(buffer, entry.bodyStart + fixed, entry.bodyEnd),
         {"avcC", "hvcC", "esds", "dac3", "dec3", "pasp", "btrt", "colr", "clap", "fiel", "chan"}, AnchorFailure::unsupported);
}

std::vector<Track> readTracks(ByteView buffer) {
  const auto top = boxes(buffer, 0, buffer.size());
  onlyOf(top, {"ftyp", "moov", "free"}, AnchorFailure::unsupported);
  present("ftyp", top, AnchorFailure::unsupported);
  const AnchorBox moov = present("moov", top, AnchorFailure::unsupported);
  const auto movie = children(buffer, moov);
  onlyOf(movie, {"mvhd", "trak", "mvex", "udta", "meta"}, AnchorFailure::unsupported);
  const AnchorBox mvex = present("mvex", movie, AnchorFailure::unsupported);
  const auto trexes = children(buffer, mvex);
  onlyOf(trexes, {"trex"}, AnchorFailure::unsupported);
  std::vector<AnchorBox> traks;
  for (const AnchorBox& box : movie) {
    if (box.type == "trak") traks.push_back(box);
  }
  require((traks.size() == 1 || traks.size() == 2) && traks.size() == trexes.size(), AnchorFailure::unsupported);

  std::vector<Track> tracks;
  for (const AnchorBox& trak : traks) {
    const auto parts = children(buffer, trak);
    if (const auto edts = unique("edts", parts)) validateIdentityEdit(buffer, *edts);
    onlyOf(parts, {"tkhd", "mdia", "udta", "edts"}, AnchorFailure::unsupported);
    const AnchorBox tkhd = present("tkhd", parts, AnchorFailure::unsupported);
    const AnchorBox mdia = present("mdia", parts, AnchorFailure::unsupported);
    Track track;
    const auto tkhdFlags = field(buffer, tkhd, 0, 4);
    const auto tkhdVersion = tkhdFlags >> 24;
    require(tkhdVersion <= 1 && tkhd.size() >= (tkhdVersion == 0 ? 84u : 96u), AnchorFailure::unsupported);
    require((tkhdFlags & 1) != 0, AnchorFailure::unsupported);
    track.id = static_cast<std::uint32_t>(field(buffer, tkhd, tkhdVersion == 0 ? 12 : 20, 4));
    require(track.id != 0 && std::ranges::none_of(tracks, [&](const Track& t) { return t.id == track.id; }), AnchorFailure::malformed);
    const auto media = children(buffer, mdia);
    onlyOf(media, {"mdhd", "hdlr", "minf"}, AnchorFailure::unsupported);
    const AnchorBox mdhd = present("mdhd", media, AnchorFailure::unsupported);
    const AnchorBox hdlr = present("hdlr", media, AnchorFailure::unsupported);
    const AnchorBox minf = present("minf", media, AnchorFailure::unsupported);
    require(hdlr.size() >= 12, AnchorFailure::unsupported);
    const auto mdhdVersion = field(buffer, mdhd, 0, 1);
    require(mdhdVersion <= 1 && mdhd.size() >= (mdhdVersion == 0 ? 24u : 36u), AnchorFailure::malformed);
    track.timescale = static_cast<std::uint32_t>(field(buffer, mdhd, mdhdVersion == 0 ? 12 : 20, 4));
    require(track.timescale != 0 && track.timescale <= 1000000000, AnchorFailure::unsupported);
    for (std::size_t i = 8; i < 12; ++i) track.kind.push_back(static_cast<char>(buffer[hdlr.bodyStart + i]));
    require((track.kind == "vide" || track.kind == "soun") &&
                std::ranges::none_of(tracks, [&](const Track& t) { return t.kind == track.kind; }),
            AnchorFailure::unsupported);
    validateSamples(buffer, minf, track.kind);
    std::optional<AnchorBox> matching;
    for (const AnchorBox& trex : trexes) {
      if (field(buffer, trex, 4, 4) != track.id) continue;
      require(trex.size() == 24 && field(buffer, trex, 0, 4) == 0, AnchorFailure::malformed);
      require(!matching, AnchorFailure::unsupported);
      matching = trex;
    }
    require(matching.has_value(), AnchorFailure::unsupported);
    track.description = static_cast<std::uint32_t>(field(buffer, *matching, 8, 4));
    track.duration = static_cast<std::uint32_t>(field(buffer, *matching, 12, 4));
    track.size = static_cast<std::uint32_t>(field(buffer, *matching, 16, 4));
    tracks.push_back(track);
  }
  require(std::ranges::any_of(tracks, [](const Track& t) { return t.kind == "vide"; }), AnchorFailure::unsupported);
  return tracks;
}

void validateIndex(ByteView buffer, const AnchorBox& sidx, const std::vector<Track>& tracks) {
  const auto vflags = field(buffer, sidx, 0, 4);
  const auto version = vflags >> 24;
  require((version == 0 || version == 1) && (vflags & 0xffffff) == 0, AnchorFailure::unsupported);
  const auto reference = field(buffer, sidx, 4, 4);
  const auto timescale = field(buffer, sidx, 8, 4);
  require(std::ranges::any_of(tracks, [&](const Track& t) { return t.id == reference && t.timescale == timescale; }),
          AnchorFailure::unsupported);
  const std::size_t width = version == 1 ? 8 : 4;
  require(field(buffer, sidx, 12, width) == 0, AnchorFailure::nonzeroPresentationOrigin);
  const auto firstOffset = field(buffer, sidx, 12 + width, width);
  const std::uint64_t after = buffer.size() - sidx.bodyEnd;
  require(after == 0 ? firstOffset == 0 : firstOffset <= after, AnchorFailure::malformed);
  std::size_t at = 12 + 2 * width;
  require(field(buffer, sidx, at, 2) == 0, AnchorFailure::malformed);
  const auto count = field(buffer, sidx, at + 2, 2);
  require(count != 0 && count <= 256, AnchorFailure::resourceLimit);
  at += 4;
  std::uint64_t referenced = 0;
  for (std::uint64_t i = 0; i < count; ++i, at += 12) {
    const auto first = field(buffer, sidx, at, 4);
    const auto duration = field(buffer, sidx, at + 4, 4);
    field(buffer, sidx, at + 8, 4);
    require(first != 0 && (first & 0x80000000u) == 0 && duration != 0, AnchorFailure::unsupported);
    referenced += first & 0x7fffffffu;
  }
  require(at == sidx.size() && after - firstOffset >= referenced, AnchorFailure::malformed);
}

AirPlayCaptionZeroAnchor::Evidence validateSegment(ByteView init, ByteView segment) {
  require(!init.empty() && !segment.empty() && init.size() <= 2097152 && segment.size() <= 16777216, AnchorFailure::resourceLimit);
  const auto tracks = readTracks(init);
  const auto top = boxes(segment, 0, segment.size());
  onlyOf(top, {"styp", "sidx", "moof", "mdat", "free", "prft"}, AnchorFailure::unsupported);
  const AnchorBox moof = present("moof", top, AnchorFailure::unsupported);
  const AnchorBox mdat = present("mdat", top, AnchorFailure::unsupported);
  require(moof.start < mdat.start, AnchorFailure::unsupported);
  for (const AnchorBox& box : top) {
    if (box.type == "sidx") validateIndex(segment, box, tracks);
  }
  const auto fragment = children(segment, moof);
  onlyOf(fragment, {"mfhd", "traf"}, AnchorFailure::unsupported);
  const auto mfhd = unique("mfhd", fragment);
  require(mfhd && mfhd->size() == 8 && field(segment, *mfhd, 0, 4) == 0, AnchorFailure::unsupported);
  std::vector<AnchorBox> trafs;
  for (const AnchorBox& box : fragment) {
    if (box.type == "traf") trafs.push_back(box);
  }
  require(trafs.size() == tracks.size(), AnchorFailure::unsupported);

  AirPlayCaptionZeroAnchor::Evidence evidence;
  std::vector<std::pair<std::size_t, std::size_t>> runRanges;
  std::int64_t segmentSamples = 0;
  std::vector<std::uint32_t> seen;
  for (const AnchorBox& traf : trafs) {
    const auto parts = children(segment, traf);
    onlyOf(parts, {"tfhd", "tfdt", "trun"}, AnchorFailure::unsupported);
    const AnchorBox tfhd = present("tfhd", parts, AnchorFailure::unsupported);
    const AnchorBox tfdt = present("tfdt", parts, AnchorFailure::unsupported);
    require(tfhd.size() >= 4, AnchorFailure::malformed);
    const auto tfhdFlags = field(segment, tfhd, 0, 4);
    require((tfhdFlags & ~std::uint64_t{0x3a}) == 0x020000, AnchorFailure::unsupported);
    const auto id = static_cast<std::uint32_t>(field(segment, tfhd, 4, 4));
    const auto track = std::ranges::find_if(tracks, [&](const Track& t) { return t.id == id; });
    require(std::ranges::find(seen, id) == seen.end() && track != tracks.end(), AnchorFailure::unsupported);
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
    require(description == 1 && at == tfhd.size(), AnchorFailure::unsupported);

    const auto tfdtFlags = field(segment, tfdt, 0, 4);
    const auto tfdtVersion = tfdtFlags >> 24;
    require((tfdtFlags & 0xffffff) == 0 && ((tfdtVersion == 0 && tfdt.size() == 8) || (tfdtVersion == 1 && tfdt.size() == 12)),
            AnchorFailure::malformed);
    const std::uint64_t base = field(segment, tfdt, 4, tfdtVersion == 1 ? 8 : 4);
    require(base < (std::uint64_t{1} << 63), AnchorFailure::malformed);

    std::vector<AnchorBox> truns;
    for (const AnchorBox& box : parts) {
      if (box.type == "trun") truns.push_back(box);
    }
    require(!truns.empty() && truns.size() <= 256, AnchorFailure::resourceLimit);
    const auto limit = static_cast<std::int64_t>(120) * track->timescale;
    auto decode = static_cast<std::int64_t>(base);
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    std::int64_t samples = 0;
    std::optional<std::size_t> position;
    for (const AnchorBox& trun : truns) {
      require(trun.size() >= 4, AnchorFailure::malformed);
      const auto vflags = field(segment, trun, 0, 4);
      const auto version = vflags >> 24;
      const auto flags = vflags & 0xffffff;
      require(version <= 1 && (flags & ~std::uint64_t{0xf05}) == 0, AnchorFailure::unsupported);
      const auto count = static_cast<std::int64_t>(field(segment, trun, 4, 4));
      require(count != 0 && segmentSamples + count <= mostSamples, AnchorFailure::resourceLimit);
      segmentSamples += count;
      samples += count;
      std::size_t cursor = 8;
      if (flags & 0x001) {
        const auto offset = field(segment, trun, cursor, 4);
        cursor += 4;
        require(offset < 0x80000000u, AnchorFailure::unsupported);
        position = moof.start + static_cast<std::size_t>(offset);
      } else {
        require(position.has_value(), AnchorFailure::unsupported);
      }
      if (flags & 0x004) cursor += 4;
      require(cursor <= trun.size(), AnchorFailure::malformed);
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
        require(duration != 0 && static_cast<std::int64_t>(duration) <= limit && size != 0, AnchorFailure::malformed);
        require(*position >= mdat.bodyStart && *position <= mdat.bodyEnd && size <= mdat.bodyEnd - *position,
                AnchorFailure::malformed);
        std::int64_t presentation = 0;
        require(!__builtin_add_overflow(decode, composition, &presentation) && presentation >= 0, AnchorFailure::malformed);
        earliest = std::min(earliest, presentation);
        require(decode <= std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(duration), AnchorFailure::malformed);
        decode += static_cast<std::int64_t>(duration);
        *position += static_cast<std::size_t>(size);
      }
      require(cursor == trun.size(), AnchorFailure::malformed);
      runRanges.emplace_back(dataStart, *position);
    }
    require(decode - static_cast<std::int64_t>(base) <= limit, AnchorFailure::resourceLimit);
    require(earliest == 0, AnchorFailure::nonzeroPresentationOrigin);
    evidence.tracks.push_back({id, track->timescale, samples, 0});
  }
  std::ranges::sort(runRanges);
  for (std::size_t i = 1; i < runRanges.size(); ++i) require(runRanges[i].first >= runRanges[i - 1].second, AnchorFailure::malformed);
  std::ranges::sort(evidence.tracks, {}, &AirPlayCaptionZeroAnchor::Evidence::Track::id);
  return evidence;
}

}  // namespace

std::string_view AirPlayCaptionZeroAnchor::caseName(AnchorFailure failure) {
  switch (failure) {
    case AnchorFailure::resourceLimit: return "resourceLimit";
    case AnchorFailure::malformed: return "malformed";
    case AnchorFailure::unsupported: return "unsupported";
    case AnchorFailure::nonzeroPresentationOrigin: return "nonzeroPresentationOrigin";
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
