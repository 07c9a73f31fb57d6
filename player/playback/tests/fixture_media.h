#pragma once
// Test support: the media make_fixtures.sh makes (made here when a case runs without the CTest
// fixture), ffprobe's view of a file as JSON, and an owned packet.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/packet.h>
}

namespace tamsel::player::testing {

std::filesystem::path fixtureMedia(std::string_view name);
// ffprobe -v error -of json <arguments> <file>
nlohmann::json ffprobe(const std::string& file, const std::vector<std::string>& arguments);

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
inline Packet makePacket() { return Packet(av_packet_alloc()); }

}  // namespace tamsel::player::testing
