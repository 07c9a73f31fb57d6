// The local road's fragmented MP4 and HEVC readers on a muxer's output: the input is a 4-byte
// big-endian length of an initialisation segment, the segment, then one fragment (moof and mdat).
// The segment's bytes are also read as decoder configuration records and the fragment's as an HEVC
// sample. Contract: any bytes give a value or one failure, never a fault or a hang; a fragment
// keeps its length, a selected description adds 4 bytes, a merged init of one epoch is that epoch.
// Seeds: ffmpeg's fragmented MP4 of a short x265 picture, split after its moov.
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/cast/hevc_parameter_epochs.h"
#include "player/cast/fmp4_writer.h"
#include "player/cast/receiver_video_gate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  using MP4 = LocalAirPlayMP4;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size < 4) return 0;
  const std::size_t initSize = std::size_t{data[0]} << 24 | std::size_t{data[1]} << 16 | std::size_t{data[2]} << 8 | data[3];
  const std::span<const std::uint8_t> rest(data + 4, size - 4);
  if (initSize > rest.size()) return 0;
  const auto init = rest.first(initSize);
  const auto fragment = rest.subspan(initSize);

  LocalCastVideoParameters parameters;
  parameters.extradata.assign(init.begin(), init.end());
  (void)LocalAirPlayVideoGate::configuration(parameters, true);
  (void)LocalAirPlayVideoGate::configuration(parameters, false);
  if (auto epochs = LocalAirPlayHEVCConfigurations::make(init)) {
    const auto epoch = epochs->selection(fragment, std::nullopt, true, true);
    if (epoch) {
      TAMSEL_CHECK(*epoch < epochs->configurations().size(), "an epoch out of range");
      (void)epochs->samples()[*epoch].removingParameterSets(fragment);
    }
  }

  if (MP4::validateInitialization(init)) {
    (void)MP4::hevcCodec(init);
    const std::vector<MP4::Bytes> one{MP4::Bytes(init.begin(), init.end())};
    const auto merged = MP4::canonicalInitialization(one);
    if (merged) TAMSEL_CHECK(*merged == one.front(), "one epoch merged into something else");
  }
  const std::vector<std::uint8_t> output(rest.begin(), rest.end());
  for (const auto& firstDTS : {std::map<std::uint32_t, std::int64_t>{{1, 0}},
                               std::map<std::uint32_t, std::int64_t>{{1, 0}, {2, 0}}}) {
    if (const auto bare = MP4::fragment(output, init, 1, firstDTS)) {
      TAMSEL_CHECK(bare->size() == fragment.size(), "a fragment changed its length");
    }
  }
  if (const auto selected = MP4::selectingDescription(fragment, 1, 1)) {
    TAMSEL_CHECK(selected->size() == fragment.size() + 4, "a description index that is not 4 bytes");
  }
  return 0;
}
