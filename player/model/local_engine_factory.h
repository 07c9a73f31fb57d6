#pragma once
// The player model's engines on the FFmpeg playback engine: prepare opens the demuxer in a task on
// the shared pool (reading may block on the network), make builds the engine on renderers that
// `renderers` gives for each engine (the program's: makeRenderers over its audio output and the
// view's frame sink; tests: the same over a null audio output).
#include <functional>

#include "player/model/player_engine.h"
#include "player/playback/playback_engine.h"

namespace tamsel::player {

class LocalEngineFactory final : public PlayerEngineFactory {
 public:
  using MakeRenderers = std::function<Renderers()>;
  explicit LocalEngineFactory(MakeRenderers renderers, TimePitch timePitch = TimePitch::spectral);

  platform::async::Async<std::expected<std::shared_ptr<PreparedEngine>, std::string>> prepare(
      std::shared_ptr<ByteSource> source, std::optional<int> audioStream) override;

 private:
  MakeRenderers renderers_;
  TimePitch timePitch_;
};

}  // namespace tamsel::player
