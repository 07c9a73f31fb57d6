// Titles demultiplexed from memory (`player::Demuxer` over a DataByteSource): container probing,
// stream descriptions, chapters, packets, timestamps and seeks. Contract: an open succeeds or fails
// with an error; every packet belongs to a listed stream; chapters are sorted and never negative;
// timestamp conversions give a value or none, never undefined behaviour.
#include <cstring>
#include <limits>

#include "fuzz/support/fuzz_target.h"
#include "player/playback/demuxer.h"

extern "C" {
#include <libavcodec/packet.h>
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  std::vector<std::byte> bytes(size);
  if (size > 0) std::memcpy(bytes.data(), data, size);
  auto opened = Demuxer::open(std::make_shared<DataByteSource>("fuzz", std::move(bytes)), ByteReader::other);
  if (!opened) {
    TAMSEL_CHECK(!description(opened.error()).empty(), "a failure without a text");
    return 0;
  }
  Demuxer& demuxer = **opened;
  const auto streams = static_cast<int>(demuxer.streams().size());
  double previous = 0;
  for (const Chapter& chapter : demuxer.chapters()) {
    TAMSEL_CHECK(chapter.start >= 0 && chapter.start >= previous, "chapters out of order or negative");
    previous = chapter.start;
  }
  AVPacket* packet = av_packet_alloc();
  TAMSEL_CHECK(packet != nullptr, "no packet");
  for (int round = 0; round < 2; ++round) {
    for (int count = 0; count < 512; ++count) {
      const auto read = demuxer.read(packet);
      if (!read || !*read) break;
      TAMSEL_CHECK(packet->stream_index >= 0 && packet->stream_index < streams, "a packet of no listed stream");
      for (const std::int64_t time : {packet->pts, packet->dts, packet->duration}) {
        if (const auto seconds = demuxer.seconds(time, packet->stream_index)) {
          (void)demuxer.timestamp(*seconds, packet->stream_index);
        }
      }
      av_packet_unref(packet);
    }
    for (const double target : {0.5, -1e18, 1e18, std::numeric_limits<double>::quiet_NaN()}) (void)demuxer.seek(target);
    (void)demuxer.seek(0.0, streams);
    (void)demuxer.seek(0.0);
    demuxer.only({0});
  }
  (void)demuxer.seconds(std::numeric_limits<std::int64_t>::max(), 0);
  (void)demuxer.seconds(std::numeric_limits<std::int64_t>::min(), -1);
  av_packet_free(&packet);
  return 0;
}
