#include "link/server/link_engine.h"

#include <cstdio>

namespace tamsel::link {

using platform::async::Async;

Async<EngineResult<LiveFeed>> MacLinkEngineSession::feedUpdate(std::vector<float> samples) {
  EngineResult<std::string> text = co_await feed(std::move(samples));
  if (!text) co_return std::unexpected(text.error());
  co_return LiveFeed{*text, std::nullopt, std::nullopt, std::nullopt};
}

Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> MacLinkEngine::openSession(std::optional<std::string> language,
                                                                                      std::string) {
  co_return co_await openSession(std::move(language));
}

namespace {
protocol::ProtocolError noMods() { return {protocol::ProtocolErrorCode::unavailable, "this engine has no mods", {}, {}, {}}; }
}  // namespace

Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> MacLinkEngine::mods() {
  co_return std::unexpected(noMods());
}

Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> MacLinkEngine::chooseMod(std::optional<std::string>) {
  co_return std::unexpected(noMods());
}

Async<std::optional<engine::TamselStats>> MacLinkEngine::stats() { co_return std::nullopt; }

Async<protocol::Status> MacLinkEngine::status() {
  protocol::Status status;
  status.model = protocol::ModelState{protocol::ModelState::Ready{}};
  co_return status;
}

Async<EngineResult<std::shared_ptr<engine::ReportingCaptionEngine>>> MacLinkEngine::captioner(
    std::optional<std::string>, std::vector<std::string>, engine::CaptionEngineKind, std::optional<std::map<std::string, std::string>>) {
  co_return std::unexpected(std::string("this engine has no captioners"));
}

std::string MacLinkSessionStats::description() const {
  const double meanMs = feeds == 0 ? 0.0 : feedSecondsTotal / static_cast<double>(feeds) * 1000;
  char text[256];
  std::snprintf(text, sizeof text,
                "outcome=%s audio_s=%.2f feeds=%lld feed_ms_mean=%.1f feed_ms_max=%.1f transcripts=%lld finish_ms=%.1f "
                "final_chars=%lld",
                outcome.c_str(), audioSeconds, static_cast<long long>(feeds), meanMs, feedSecondsMax * 1000,
                static_cast<long long>(transcripts), finishSeconds * 1000, static_cast<long long>(finalCharacters));
  return text;
}

}  // namespace tamsel::link
