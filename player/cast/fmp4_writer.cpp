#include "player/cast/fmp4_writer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>

#include "player/cast/hevc_parameter_sets.h"

namespace tamsel::player {

namespace {

using MP4 = LocalAirPlayMP4;
using Box = MP4::Box;
using Bytes = MP4::Bytes;
using View = MP4::View;
using Failure = LocalAirPlayRepackagerFailure;

constexpr std::size_t maxBoxesPerLevel = 100000;
constexpr std::size_t maxEntries = 8;
constexpr std::size_t maxEpochSegment = 2 << 20;
constexpr std::size_t maxCanonical = 8 << 20;
constexpr std::uint64_t maxRunSamples = 250000;
constexpr std::uint64_t maxDataOffset = 2147483643;
constexpr std::size_t visualEntryFields = 78;

using hevc::incompatible;
using hevc::overLimit;

// Evaluates a Result and returns its failure from the calling function, else gives its value.
#define TRY(name, expression)                                  \
  auto name = (expression);                                    \
  if (!name) return std::unexpected(std::move(name).error())

bool exactTypes(const std::vector<Box>& boxes, std::string_view first, std::string_view second) {
  return boxes.size() == 2 && boxes[0].is(first) && boxes[1].is(second);
}

MP4::Result<std::vector<Box>> childrenOf(const Box& parent, View buffer, std::size_t skip = 0) {
  if (parent.payload + skip > parent.end) return incompatible();
  return MP4::boxes(buffer, MP4::Range{parent.payload + skip, parent.end});
}

std::vector<Box> ofType(const std::vector<Box>& boxes, std::string_view type) {
  std::vector<Box> kept;
  for (const Box& box : boxes) {
    if (box.is(type)) kept.push_back(box);
  }
  return kept;
}

// The one hvcC of a sample entry, after its fixed visual fields.
MP4::Result<Box> entryConfiguration(const Box& entry, View buffer) {
  TRY(inside, childrenOf(entry, buffer, visualEntryFields));
  const auto found = ofType(*inside, "hvcC");
  if (found.size() != 1) return incompatible();
  return found.front();
}

bool plainHeaders(const MP4::VideoPath& path) {
  for (const Box* box : {&path.moov, &path.trak, &path.mdia, &path.minf, &path.stbl, &path.stsd}) {
    if (box->headerSize() != 8) return false;
  }
  return true;
}

Bytes slice(View buffer, std::size_t begin, std::size_t end) { return Bytes(buffer.begin() + begin, buffer.begin() + end); }

// Adds `change` to the 4-byte size field of each ancestor box.
MP4::Result<void> resize(Bytes& buffer, const MP4::VideoPath& path, std::int64_t change) {
  for (const Box* box : {&path.moov, &path.trak, &path.mdia, &path.minf, &path.stbl}) {
    const std::int64_t size = static_cast<std::int64_t>(box->size()) + change;
    if (size < 8) return incompatible();
    TRY(stored, MP4::store(static_cast<std::uint64_t>(size), buffer, box->begin, 4));
  }
  return {};
}

}  // namespace

MP4::Result<std::uint64_t> MP4::integer(View buffer, std::size_t offset, std::size_t count) {
  if (count < 1 || count > 8 || offset > buffer.size() || count > buffer.size() - offset) return incompatible();
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | buffer[offset + i];
  return value;
}

MP4::Result<void> MP4::store(std::uint64_t value, Bytes& buffer, std::size_t offset, std::size_t count) {
  if (count < 1 || count > 8 || offset > buffer.size() || count > buffer.size() - offset) return incompatible();
  if (count == 4 && value >= (std::uint64_t(1) << 32)) return incompatible();
  for (std::size_t i = 0; i < count; ++i) buffer[offset + i] = static_cast<std::uint8_t>(value >> (8 * (count - 1 - i)));
  return {};
}

MP4::Result<std::vector<Box>> MP4::boxes(View buffer, std::optional<Range> range) {
  const Range within = range.value_or(Range{0, buffer.size()});
  if (within.begin > within.end || within.end > buffer.size()) return incompatible();
  std::vector<Box> found;
  std::size_t at = within.begin;
  while (at < within.end) {
    if (within.end - at < 8 || found.size() == maxBoxesPerLevel) return incompatible();
    std::uint64_t size = *integer(buffer, at, 4);
    std::size_t header = 8;
    if (size == 1) {
      if (within.end - at < 16) return incompatible();
      size = *integer(buffer, at + 8, 8);
      if (size < 16) return incompatible();
      header = 16;
    } else if (size < 8) {
      return incompatible();
    }
    if (size > within.end - at) return incompatible();
    Box box;
    std::copy_n(reinterpret_cast<const char*>(buffer.data()) + at + 4, 4, box.type.begin());
    box.begin = at;
    box.end = at + size;
    box.payload = at + header;
    found.push_back(box);
    at += size;
  }
  return found;
}

MP4::Result<Box> MP4::child(std::string_view type, const Box& parent, View buffer) {
  TRY(inside, childrenOf(parent, buffer));
  const auto found = ofType(*inside, type);
  if (found.size() != 1) return incompatible();
  return found.front();
}

MP4::Result<MP4::VideoPath> MP4::videoPath(View initialization) {
  TRY(top, boxes(initialization));
  const auto moovs = ofType(*top, "moov");
  if (moovs.empty()) return incompatible();
  VideoPath path;
  path.moov = moovs.front();
  TRY(inMoov, childrenOf(path.moov, initialization));
  const auto traks = ofType(*inMoov, "trak");
  if (traks.empty()) return incompatible();
  path.trak = traks.front();
  TRY(mdia, child("mdia", path.trak, initialization));
  TRY(minf, child("minf", *mdia, initialization));
  TRY(stbl, child("stbl", *minf, initialization));
  TRY(stsd, child("stsd", *stbl, initialization));
  path.mdia = *mdia;
  path.minf = *minf;
  path.stbl = *stbl;
  path.stsd = *stsd;
  return path;
}

MP4::Result<std::vector<Box>> MP4::videoEntries(View initialization) {
  TRY(path, videoPath(initialization));
  if (path->stsd.payloadSize() < 8) return incompatible();
  TRY(count, integer(initialization, path->stsd.payload + 4, 4));
  TRY(entries, childrenOf(path->stsd, initialization, 8));
  if (entries->empty() || entries->size() > maxEntries || entries->size() != *count) return incompatible();
  for (const Box& entry : *entries) {
    if (!entry.is("hvc1") || entry.payloadSize() < visualEntryFields) return incompatible();
  }
  return entries;
}

MP4::Result<void> MP4::validateInitialization(View initialization) {
  TRY(top, boxes(initialization));
  if (!exactTypes(*top, "ftyp", "moov")) return incompatible();
  TRY(inMoov, childrenOf((*top)[1], initialization));
  if (ofType(*inMoov, "mvex").size() != 1) return incompatible();
  const auto traks = ofType(*inMoov, "trak");
  if (traks.empty() || traks.size() > 2) return incompatible();
  for (std::size_t n = 1; n <= traks.size(); ++n) {
    TRY(tkhd, child("tkhd", traks[n - 1], initialization));
    if (tkhd->payloadSize() == 0) return incompatible();
    const std::uint8_t version = initialization[tkhd->payload];
    std::size_t at;
    if (version == 0 && tkhd->payloadSize() >= 16) {
      at = 12;
    } else if (version == 1 && tkhd->payloadSize() >= 24) {
      at = 20;
    } else {
      return incompatible();
    }
    TRY(track, integer(initialization, tkhd->payload + at, 4));
    if (*track != n) return incompatible();
  }
  TRY(entries, videoEntries(initialization));
  for (const Box& entry : *entries) {
    TRY(configuration, entryConfiguration(entry, initialization));
    const auto record = initialization.subspan(configuration->payload, configuration->payloadSize());
    TRY(samples, LocalAirPlayHEVCSamples::make(record));
  }
  return {};
}

MP4::Result<Bytes> MP4::canonicalInitialization(std::span<const Bytes> epochs) {
  if (epochs.empty() || epochs.size() > maxEntries) return overLimit();
  const View reference = epochs.front();
  TRY(referencePath, videoPath(reference));
  for (const Bytes& epoch : epochs) {
    if (epoch.size() > maxEpochSegment) return incompatible();
  }
  if (!plainHeaders(*referencePath)) return incompatible();
  TRY(referenceEntries, videoEntries(reference));
  if (referenceEntries->size() != 1) return incompatible();
  const Box referenceEntry = referenceEntries->front();
  const Box& referenceStsd = referencePath->stsd;

  Bytes gathered;
  for (const Bytes& epoch : epochs) {
    TRY(valid, validateInitialization(epoch));
    TRY(path, videoPath(epoch));
    TRY(entries, videoEntries(epoch));
    if (!plainHeaders(*path) || entries->size() != 1) return incompatible();
    const Box entry = entries->front();
    if (entry.headerSize() != 8 || referenceEntry.headerSize() != 8) return incompatible();
    TRY(configuration, entryConfiguration(entry, epoch));
    TRY(referenceConfiguration, entryConfiguration(referenceEntry, reference));

    // The entry with the reference's hvcC must be the reference's entry.
    Bytes sameEntry = slice(epoch, entry.begin, configuration->begin);
    sameEntry.insert(sameEntry.end(), reference.begin() + referenceConfiguration->begin,
                     reference.begin() + referenceConfiguration->end);
    sameEntry.insert(sameEntry.end(), epoch.begin() + configuration->end, epoch.begin() + entry.end);
    TRY(entrySized, store(sameEntry.size(), sameEntry, 0, 4));
    if (!std::equal(sameEntry.begin(), sameEntry.end(), reference.begin() + referenceEntry.begin,
                    reference.begin() + referenceEntry.end)) {
      return incompatible();
    }
    // The segment with the reference's stsd must be the reference.
    Bytes sameSegment = slice(epoch, 0, path->stsd.begin);
    sameSegment.insert(sameSegment.end(), reference.begin() + referenceStsd.begin, reference.begin() + referenceStsd.end);
    sameSegment.insert(sameSegment.end(), epoch.begin() + path->stsd.end, epoch.end());
    TRY(segmentSized, resize(sameSegment, *path,
                             static_cast<std::int64_t>(referenceStsd.size()) - static_cast<std::int64_t>(path->stsd.size())));
    if (!std::equal(sameSegment.begin(), sameSegment.end(), reference.begin(), reference.end())) return incompatible();

    if (gathered.size() + entry.size() > maxCanonical) return overLimit();
    gathered.insert(gathered.end(), epoch.begin() + entry.begin, epoch.begin() + entry.end);
  }
  if (reference.size() - referenceStsd.size() + 16 + gathered.size() > maxCanonical) return overLimit();

  Bytes stsd = slice(reference, referenceStsd.begin, referenceStsd.begin + 16);
  stsd.insert(stsd.end(), gathered.begin(), gathered.end());
  TRY(stsdSized, store(stsd.size(), stsd, 0, 4));
  TRY(counted, store(epochs.size(), stsd, 12, 4));
  Bytes canonical = slice(reference, 0, referenceStsd.begin);
  canonical.insert(canonical.end(), stsd.begin(), stsd.end());
  canonical.insert(canonical.end(), reference.begin() + referenceStsd.end, reference.end());
  TRY(grown, resize(canonical, *referencePath,
                    static_cast<std::int64_t>(stsd.size()) - static_cast<std::int64_t>(referenceStsd.size())));
  TRY(valid, validateInitialization(canonical));
  return canonical;
}

MP4::Result<Bytes> MP4::selectingDescription(View fragment, std::uint32_t index, std::uint32_t count) {
  if (count < 1 || count > maxEntries || index < 1 || index > count) return incompatible();
  TRY(top, boxes(fragment));
  if (!exactTypes(*top, "moof", "mdat")) return incompatible();
  const Box moof = (*top)[0];
  TRY(inMoof, childrenOf(moof, fragment));
  std::optional<Box> videoTraf, videoTfhd;
  std::vector<std::size_t> dataOffsets;
  for (const Box& traf : ofType(*inMoof, "traf")) {
    TRY(tfhd, child("tfhd", traf, fragment));
    TRY(flags, integer(fragment, tfhd->payload + 1, 3));
    if (tfhd->payloadSize() < 8 || (*flags & 0x020003) != 0x020000) return incompatible();
    TRY(track, integer(fragment, tfhd->payload + 4, 4));
    if (*track == 1) {
      if (videoTraf) return incompatible();
      videoTraf = traf;
      videoTfhd = *tfhd;
    }
    TRY(inTraf, childrenOf(traf, fragment));
    for (const Box& trun : ofType(*inTraf, "trun")) {
      if (trun.payloadSize() < 12) return incompatible();
      TRY(runFlags, integer(fragment, trun.payload + 1, 3));
      if ((*runFlags & 1) == 0) return incompatible();
      dataOffsets.push_back(trun.payload + 8);
    }
  }
  if (!videoTraf || moof.headerSize() != 8 || videoTraf->headerSize() != 8 || videoTfhd->headerSize() != 8) {
    return incompatible();
  }
  Bytes patched(fragment.begin(), fragment.end());
  for (std::size_t at : dataOffsets) {
    TRY(offset, integer(patched, at, 4));
    if (*offset > maxDataOffset) return incompatible();
    TRY(stored, store(*offset + 4, patched, at, 4));
  }
  for (const Box* box : {&moof, static_cast<const Box*>(&*videoTraf), static_cast<const Box*>(&*videoTfhd)}) {
    TRY(stored, store(box->size() + 4, patched, box->begin, 4));
  }
  TRY(flags, integer(patched, videoTfhd->payload + 1, 3));
  TRY(flagged, store(*flags | 0x000002, patched, videoTfhd->payload + 1, 3));
  const std::array<std::uint8_t, 4> field{std::uint8_t(index >> 24), std::uint8_t(index >> 16), std::uint8_t(index >> 8),
                                          std::uint8_t(index)};
  patched.insert(patched.begin() + static_cast<std::ptrdiff_t>(videoTfhd->payload + 8), field.begin(), field.end());
  return patched;
}

MP4::Result<Bytes> MP4::fragment(View output, View initialization, std::uint64_t sequence,
                                 const std::map<std::uint32_t, std::int64_t>& firstDTS) {
  if (output.size() < initialization.size() || !std::equal(initialization.begin(), initialization.end(), output.begin())) {
    return incompatible();
  }
  if (sequence < 1 || sequence > 4294967295u) return incompatible();
  Bytes fragment(output.begin() + static_cast<std::ptrdiff_t>(initialization.size()), output.end());
  TRY(top, boxes(fragment));
  if (!exactTypes(*top, "moof", "mdat") || (*top)[1].payloadSize() == 0) return incompatible();
  const Box moof = (*top)[0], mdat = (*top)[1];
  TRY(mfhd, child("mfhd", moof, fragment));
  if (mfhd->payloadSize() != 8) return incompatible();
  TRY(numbered, store(sequence, fragment, mfhd->payload + 4, 4));

  TRY(initTop, boxes(initialization));
  const auto moovs = ofType(*initTop, "moov");
  if (moovs.empty()) return incompatible();
  TRY(inMoov, childrenOf(moovs.front(), initialization));
  const std::size_t tracks = ofType(*inMoov, "trak").size();
  if (tracks < 1 || tracks > 2) return incompatible();
  for (const auto& [track, time] : firstDTS) {
    if (track < 1 || track > tracks) return incompatible();
  }

  std::set<std::uint32_t> seen;
  std::vector<Range> runs;
  TRY(inMoof, childrenOf(moof, fragment));
  for (const Box& traf : ofType(*inMoof, "traf")) {
    TRY(tfhd, child("tfhd", traf, fragment));
    if (tfhd->payloadSize() < 8) return incompatible();
    TRY(flagsRead, integer(fragment, tfhd->payload + 1, 3));
    const std::uint64_t flags = *flagsRead;
    constexpr std::uint64_t optional = 0x02 | 0x08 | 0x10 | 0x20;
    if ((flags & 0x020000) == 0 || (flags & ~(0x020000 | optional)) != 0) return incompatible();
    TRY(trackRead, integer(fragment, tfhd->payload + 4, 4));
    const auto track = static_cast<std::uint32_t>(*trackRead);
    const auto start = firstDTS.find(track);
    if (!seen.insert(track).second || start == firstDTS.end() || start->second < 0) return incompatible();
    if (tfhd->payloadSize() != 8 + 4 * static_cast<std::size_t>(std::popcount(flags & optional))) return incompatible();

    std::uint64_t descriptions = 1;
    if (track == 1) {
      TRY(entries, videoEntries(initialization));
      descriptions = entries->size();
    }
    std::size_t at = tfhd->payload + 8;
    if (flags & 0x02) {
      TRY(description, integer(fragment, at, 4));
      if (*description < 1 || *description > descriptions) return incompatible();
      at += 4;
    } else if (descriptions != 1) {
      return incompatible();
    }
    if (flags & 0x08) at += 4;
    std::uint64_t defaultSize = 0;
    if (flags & 0x10) {
      TRY(size, integer(fragment, at, 4));
      defaultSize = *size;
    }

    TRY(tfdt, child("tfdt", traf, fragment));
    if (tfdt->payloadSize() < 4) return incompatible();
    const std::uint8_t version = fragment[tfdt->payload];
    std::optional<std::uint64_t> decodeTime;
    if (version == 0 && tfdt->payloadSize() == 8) {
      TRY(time, integer(fragment, tfdt->payload + 4, 4));
      decodeTime = *time;
    } else if (version == 1 && tfdt->payloadSize() == 12) {
      TRY(time, integer(fragment, tfdt->payload + 4, 8));
      decodeTime = *time;
    }
    if (!decodeTime || *decodeTime != static_cast<std::uint64_t>(start->second)) return incompatible();

    TRY(inTraf, childrenOf(traf, fragment));
    for (const Box& trun : ofType(*inTraf, "trun")) {
      if (trun.payloadSize() < 12) return incompatible();
      TRY(runFlagsRead, integer(fragment, trun.payload + 1, 3));
      const std::uint64_t runFlags = *runFlagsRead;
      if ((runFlags & 1) == 0 || (runFlags & ~std::uint64_t(0x1 | 0x4 | 0x100 | 0x200 | 0x400 | 0x800)) != 0) {
        return incompatible();
      }
      TRY(samples, integer(fragment, trun.payload + 4, 4));
      if (*samples < 1 || *samples > maxRunSamples) return incompatible();
      TRY(dataOffset, integer(fragment, trun.payload + 8, 4));
      if (*dataOffset < mdat.payload || *dataOffset >= mdat.end) return incompatible();
      const std::size_t record = 4 * static_cast<std::size_t>(std::popcount(runFlags & 0xF00));
      const std::size_t firstFlags = (runFlags & 0x4) ? 4 : 0;
      if (trun.payloadSize() != 12 + firstFlags + *samples * record) return incompatible();
      std::size_t cursor = trun.payload + 12 + firstFlags;
      std::uint64_t total = 0;
      for (std::uint64_t sample = 0; sample < *samples; ++sample, cursor += record) {
        std::uint64_t size = defaultSize;
        if (runFlags & 0x200) {
          TRY(own, integer(fragment, cursor + ((runFlags & 0x100) ? 4 : 0), 4));
          size = *own;
        }
        total += size;
        if (size == 0 || total > mdat.payloadSize()) return incompatible();
      }
      if (*dataOffset + total > mdat.end) return incompatible();
      runs.push_back({static_cast<std::size_t>(*dataOffset), static_cast<std::size_t>(*dataOffset + total)});
    }
  }
  std::set<std::uint32_t> keys;
  for (const auto& [track, time] : firstDTS) keys.insert(track);
  if (seen != keys || !seen.contains(1)) return incompatible();
  std::sort(runs.begin(), runs.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  std::size_t covered = mdat.payload;
  for (const Range& run : runs) {
    if (run.begin != covered) return incompatible();
    covered = run.end;
  }
  if (covered != mdat.end) return incompatible();
  return fragment;
}

MP4::Result<Bytes> MP4::hevcConfiguration(View initialization) {
  TRY(entries, videoEntries(initialization));
  TRY(configuration, entryConfiguration(entries->front(), initialization));
  if (configuration->payloadSize() < 23 || initialization[configuration->payload] != 1) return incompatible();
  return slice(initialization, configuration->payload, configuration->end);
}

MP4::Result<std::string> MP4::hevcCodec(View initialization) {
  TRY(entries, videoEntries(initialization));
  TRY(record, hevcConfiguration(initialization));
  const Bytes& c = *record;
  std::string text(entries->front().type.begin(), entries->front().type.end());
  text += '.';
  static constexpr const char* spaces[] = {"", "A", "B", "C"};
  text += spaces[c[1] >> 6];
  text += std::to_string(c[1] & 0x1f) + ".";
  const std::uint32_t compatibility = (std::uint32_t(c[2]) << 24) | (std::uint32_t(c[3]) << 16) |
                                      (std::uint32_t(c[4]) << 8) | c[5];
  std::uint32_t reversed = 0;
  for (int bit = 0; bit < 32; ++bit) reversed |= ((compatibility >> bit) & 1u) << (31 - bit);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", reversed);
  text += std::string(hex) + ".";
  text += (c[1] & 0x20) ? 'H' : 'L';
  text += std::to_string(c[12]);
  std::size_t constraints = 6;
  while (constraints > 0 && c[6 + constraints - 1] == 0) --constraints;
  for (std::size_t i = 0; i < constraints; ++i) {
    std::snprintf(hex, sizeof hex, ".%02X", c[6 + i]);
    text += hex;
  }
  return text;
}

MP4::Result<void> MP4::validateDolbyVision(View initialization, const DolbyVisionConfiguration& configuration) {
  TRY(entries, videoEntries(initialization));
  TRY(inside, childrenOf(entries->front(), initialization, visualEntryFields));
  std::vector<Box> found;
  for (const Box& box : *inside) {
    if (box.is("dvcC") || box.is("dvvC") || box.is("dvwC")) found.push_back(box);
  }
  if (found.size() != 1 || !found.front().is("dvvC") || found.front().payloadSize() != 24) return incompatible();
  const std::uint8_t* p = initialization.data() + found.front().payload;
  const bool matches = p[0] == configuration.versionMajor && p[1] == configuration.versionMinor &&
                       (p[2] >> 1) == configuration.profile &&
                       (((p[2] & 1) << 5) | (p[3] >> 3)) == configuration.level && (p[3] & 7) == 0b101 &&
                       (p[4] >> 4) == configuration.baseLayerCompatibilityID &&
                       ((p[4] >> 2) & 3) == configuration.metadataCompression;
  if (!matches) return incompatible();
  return {};
}

}  // namespace tamsel::player

#undef TRY
