#pragma once
// The playback path diagram's content, from one sample's engine snapshot: the source chain (a local
// file, or the server's ranges through the block cache, into the demuxer and its state), one branch
// per packet queue with its fill and the route to its renderer, and the caption branch. The view
// (PathFlow) draws these lines as they stand.
#include <optional>
#include <string>
#include <vector>

#include "player/stats/stats_sample.h"

namespace tamsel::player {

struct PlaybackPath {
  struct Node {
    std::string name;
    std::optional<std::string> detail;
    bool operator==(const Node&) const = default;
  };
  struct Branch {
    std::string glyph;  // "├", or "└" on the last line
    std::string name;   // "video", "audio"
    int packets = 0;
    int packetLimit = 0;
    std::string count;  // "packets/limit"
    std::string end;    // the engine's route from the queue to its output
    bool operator==(const Branch&) const = default;
  };

  std::vector<Node> chain;  // "file" or "server" ("1 MiB ranges"), "cache" (network only), "demux"
  bool gateFull = false;    // the demuxer is held back by full queues ("gate full"), else "reading"
  std::optional<Branch> video;
  std::optional<Branch> audio;
  // The caption line's source ("…" before one is chosen); none while captions are off.
  std::optional<std::string> captions;
  bool operator==(const PlaybackPath&) const = default;

  static PlaybackPath of(const EngineSnapshot& engine, const StatsSample& sample);
};

}  // namespace tamsel::player
