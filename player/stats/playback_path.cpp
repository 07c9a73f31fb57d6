#include "player/stats/playback_path.h"

namespace tamsel::player {
namespace {

PlaybackPath::Branch branch(std::string glyph, std::string name, const EngineSnapshot::Stream& stream, std::string end) {
  return {std::move(glyph), std::move(name), stream.queue.packets, stream.queue.packetLimit,
          std::to_string(stream.queue.packets) + "/" + std::to_string(stream.queue.packetLimit), std::move(end)};
}

}  // namespace

PlaybackPath PlaybackPath::of(const EngineSnapshot& engine, const StatsSample& sample) {
  PlaybackPath path;
  if (sample.http) {
    path.chain.push_back({"server", "1 MiB ranges"});
    // A block is 1 MiB, so the block count is the cache's capacity in MiB.
    path.chain.push_back({"cache", std::to_string(sample.http->maxBlocks) + " MiB"});
  } else {
    path.chain.push_back({"file", std::nullopt});
  }
  path.chain.push_back({"demux", "gen " + std::to_string(engine.demux.generation)});
  path.gateFull = engine.demux.queuesFull;
  if (engine.video) path.video = branch("├", "video", *engine.video, engine.video->feed.path);
  if (engine.audio)
    path.audio = branch(sample.captionsOn ? "├" : "└", "audio", *engine.audio, engine.audio->feed.path + " → renderer");
  if (sample.captionsOn) path.captions = sample.captionSource.value_or("…");
  return path;
}

}  // namespace tamsel::player
