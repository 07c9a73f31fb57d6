#pragma once
// Test support: the media make_fixtures.sh makes (made here when a case runs without the CTest
// fixture), a fixture title opened for playback or as a byte source, ffprobe's view of a file as JSON, and an owned packet.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/playback/demuxer.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace tamsel::player::testing {

std::filesystem::path fixtureMedia(std::string_view name);
// The fixture title `name` demuxed for playback; the calling test fails when it does not open.
std::unique_ptr<Demuxer> openTitle(std::string_view name);
// The fixture file `name` as a byte source; the calling test fails when it does not open.
std::shared_ptr<ByteSource> fileSource(std::string_view name);
// ffprobe -v error -of json <arguments> <file>
nlohmann::json ffprobe(const std::string& file, const std::vector<std::string>& arguments);

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
inline Packet makePacket() { return Packet(av_packet_alloc()); }

}  // namespace tamsel::player::testing
