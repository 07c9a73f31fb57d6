#include "player/captions/caption_probe.h"

#include "platform/base/printf_text.h"
#include "platform/os/logger.h"
#include "player/captions/caption_audio.h"

namespace tamsel::player {
namespace {

const platform::Logger& probeLog() {
  static const platform::Logger* log = new platform::Logger("org.tamsel.player", "caption-probe");
  return *log;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i > 0 ? " / " : "") + lines[i];
  return text;
}

std::string wordText(const engine::Cue& cue) {
  if (!cue.lineWords) return "no words";
  std::string text;
  for (const auto& line : *cue.lineWords)
    for (const engine::TimedWord& word : line)
      text += (text.empty() ? "" : " ") + platform::printfText("%s@%.2f-%.2f", word.text.c_str(), word.start, word.end);
  return text;
}

std::string routeText(const engine::CaptionTrack& track) {
  if (!track.route) return "no route";
  const engine::TranslationRoute& route = *track.route;
  return (route.source ? route.source->name : "?") + "→" + route.target.name + " " + route.adapter.value_or("base") +
         " " + route.prompt;
}

}  // namespace

std::string CaptionProbeError::description() const {
  return std::visit(
      [](const auto& held) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, MediaFailure>)
          return player::description(held);
        else
          return held.description();
      },
      failure);
}

std::vector<std::string> CaptionProbe::lines(const engine::CaptionedSegment& segment, engine::CaptionEngineKind kind) {
  std::vector<std::string> out;
  const engine::SegmentTranscript& source = segment.source;
  out.push_back(platform::printfText("SEG[%s] %.2f-%.2f %s: %s",
                                     kind == engine::CaptionEngineKind::streaming ? "streaming" : "segments",
                                     source.start(), source.end(), source.language ? source.language->name.c_str() : "-",
                                     source.text.c_str()));
  for (const engine::Cue& cue : segment.sourceCues)
    out.push_back(platform::printfText("  SRC %.2f-%.2f %s | %s", cue.start, cue.end, joined(cue.lines).c_str(),
                                       wordText(cue).c_str()));
  for (const engine::CaptionTrack& track : segment.translations) {
    const std::string route = routeText(track);
    for (const engine::Cue& cue : track.cues)
      out.push_back(platform::printfText("  TR[%s] %.2f-%.2f %s | %s", route.c_str(), cue.start, cue.end,
                                         joined(cue.lines).c_str(), wordText(cue).c_str()));
  }
  return out;
}

platform::async::Async<std::expected<std::vector<std::string>, CaptionProbeError>> CaptionProbe::run(
    std::shared_ptr<ByteSource> source, int stream, std::optional<engine::CaptionLanguage> sourceLanguage,
    std::optional<engine::CaptionLanguage> target, double from, double seconds, CaptionProvider& provider,
    engine::CaptionEngineKind kind) {
  auto audio = CaptionAudio::open(std::move(source), stream, 0.5);
  if (!audio) co_return std::unexpected(CaptionProbeError{audio.error()});
  std::vector<engine::CaptionLanguage> targets;
  if (target) targets.push_back(*target);
  CaptionEngineResult made = co_await provider.engine(sourceLanguage, targets, kind);
  if (!made) co_return std::unexpected(CaptionProbeError{made.error()});

  const auto first = static_cast<std::int64_t>(from * 16000);
  const auto last = static_cast<std::int64_t>((from + seconds) * 16000);
  auto segments = (*made)->captions(*audio, first, last);
  std::vector<std::string> result;
  std::optional<engine::CaptionError> failure;
  try {
    for (;;) {
      std::optional<engine::CaptionedSegment> segment = co_await segments.next();
      if (!segment) break;
      for (std::string& line : lines(*segment, kind)) {
        probeLog().info(line);
        result.push_back(std::move(line));
      }
    }
  } catch (const engine::CaptionError& error) {
    failure = error;
  } catch (const std::exception& error) {
    failure = engine::CaptionError{error.what()};
  }
  if (failure) co_return std::unexpected(CaptionProbeError{*failure});
  co_return result;
}

}  // namespace tamsel::player
