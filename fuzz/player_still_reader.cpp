// Keyframe stills read from memory (`LocalThumbnailsReader` over a DataByteSource): the demuxer,
// a fresh decoder per still and the colour and scaling graph on whatever frame comes out, then the
// letterbox cut. Contract: opening succeeds or fails with an error text; a still is nothing or an
// image of the reader's width whose pixels fill it exactly; the reader stays usable after any still.
#include <cstring>
#include <limits>

#include "fuzz/support/fuzz_target.h"
#include "player/model/keyframe_still_reader.h"
#include "player/playback/demuxer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  std::vector<std::byte> bytes(size);
  if (size > 0) std::memcpy(bytes.data(), data, size);
  auto source = std::make_shared<DataByteSource>("fuzz", std::move(bytes));
  int stream = 0;
  if (auto probe = Demuxer::open(source, ByteReader::other)) stream = (*probe)->bestStream(StreamInfo::Kind::video).value_or(0);
  auto opened = LocalThumbnailsReader::open(source, stream, 64);
  if (!opened) {
    TAMSEL_CHECK(!description(opened.error()).empty(), "a failure without a text");
    return 0;
  }
  for (const double at : {0.0, 1.0, -5.0, 1e12, std::numeric_limits<double>::quiet_NaN(), 0.0}) {
    const auto still = (*opened)->picture(at);
    if (!still) continue;
    TAMSEL_CHECK(still->width == 64 && still->height >= 1, "a still of another width");
    TAMSEL_CHECK(still->rgb.size() == std::size_t(3) * still->width * still->height, "pixels that do not fill the still");
  }
  return 0;
}
