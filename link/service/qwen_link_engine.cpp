#include "link/service/qwen_link_engine.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include "engine/adapter/engine_state.h"
#include "engine/captions/media_captioner.h"
#include "engine/captions/mlx_library.h"
#include "engine/captions/translation_adapter_store.h"
#include "engine/offline/offline_asr.h"
#include "engine/packs/registry/pack_registry.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/inference_service.h"
#include "platform/async/sleep.h"

namespace tamsel::link {

using engine::adapter::QwenEngine;
using platform::async::Async;

namespace {

// A language as the peer wrote it (a code or a name); one the table does not know keeps its text.
engine::CaptionLanguage captionLanguage(const std::string& text) {
  return engine::CaptionLanguage::parsing(text).value_or(engine::CaptionLanguage{text});
}

// Peers send a language code ("en", "pt-BR"); the engine pins a language by its name. A code outside
// the table is passed on as it came, for the engine to refuse.
std::optional<std::string> engineLanguage(const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  if (const auto language = engine::ASRLanguage::fromLocaleIdentifier(*code)) return std::string(language->rawValue());
  return code;
}

}  // namespace

QwenMacLinkEngine::QwenMacLinkEngine(QwenLinkEngineConfig config) : config_(std::move(config)) {
  if (!config_.streamingCaptioners) config_.streamingCaptioners = sharedStreamingCaptioners();
  if (!config_.packSources) {
    config_.packSources = std::make_shared<FileJobPackSources>(
        [&network = config_.mods.network](std::string id) -> Async<std::optional<engine::MLXPackStore::Pack>> {
          namespace Store = engine::MLXPackStore;
          auto pack = co_await Store::resolve(network, std::move(id), Store::Platform::macos, Store::Runtime::mlx);
          if (!pack) co_return std::nullopt;
          co_return std::move(*pack);
        });
  }
}

const std::shared_ptr<engine::StreamingCaptionerShelf>& QwenMacLinkEngine::sharedStreamingCaptioners() {
  static const auto shelf = std::make_shared<engine::StreamingCaptionerShelf>();
  return shelf;
}

// --- Sessions ----------------------------------------------------------------------------------------

Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> QwenMacLinkEngine::openSession(std::optional<std::string> language) {
  co_return co_await openSession(std::move(language), "unknown client");
}

Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> QwenMacLinkEngine::openSession(std::optional<std::string> language,
                                                                                          std::string client) {
  const auto& engine = config_.engine;
  // The language goes in with the session, so its driver is built once.
  auto session = co_await engine->createIntegrationSession(false, std::move(client), engineLanguage(language));
  if (!session) co_return std::unexpected(session.error().description());
  co_return std::make_shared<QwenMacLinkSession>(engine, *session, config_.abandonRecording);
}

QwenMacLinkSession::QwenMacLinkSession(std::shared_ptr<engine::adapter::STTEngine> engine,
                                       engine::adapter::StreamingSession session,
                                       std::function<void(const std::string&, bool)> abandonRecording)
    : engine_(std::move(engine)), session_(std::move(session)), abandonRecording_(std::move(abandonRecording)) {}

Async<EngineResult<std::string>> QwenMacLinkSession::feed(std::vector<float> samples) {
  auto update = co_await feedUpdate(std::move(samples));
  if (!update) co_return std::unexpected(update.error());
  co_return update->text;
}

Async<EngineResult<LiveFeed>> QwenMacLinkSession::feedUpdate(std::vector<float> samples) {
  auto update = co_await engine_->feed(session_, std::move(samples));
  if (!update) co_return std::unexpected(update.error().description());
  if (!*update) co_return LiveFeed{latest_, std::nullopt, std::nullopt, std::nullopt};
  latest_ = (*update)->text;
  co_return LiveFeed{latest_, (*update)->pulses, (*update)->audioSamples, (*update)->frozenUTF16};
}

Async<EngineResult<std::string>> QwenMacLinkSession::finish() {
  auto result = co_await engine_->finish(session_);
  if (!result) co_return std::unexpected(result.error().description());
  if (abandonRecording_) abandonRecording_(session_.id, true);
  co_return result->text;
}

Async<void> QwenMacLinkSession::abandon() { co_await engine_->abandonSession(session_); }

// --- Captions ----------------------------------------------------------------------------------------

std::string QwenMacLinkEngine::settingsKey(const std::map<std::string, std::string>& settings) {
  std::string key;
  for (const auto& [name, value] : settings) key += (key.empty() ? "" : ",") + name + "=" + value;
  return key;
}

Async<EngineResult<std::shared_ptr<engine::ReportingCaptionEngine>>> QwenMacLinkEngine::captioner(
    std::optional<std::string> sourceLanguage, std::vector<std::string> targets, engine::CaptionEngineKind kind,
    std::optional<std::map<std::string, std::string>> streamingSettings) {
  const auto& engine = config_.engine;
  auto asr = co_await engine->sharedOfflineASR();
  if (!asr) co_return std::unexpected(asr.error().description());
  std::optional<engine::CaptionLanguage> source;
  if (sourceLanguage) source = captionLanguage(*sourceLanguage);
  std::vector<engine::CaptionLanguage> languages;
  for (const auto& target : targets) languages.push_back(captionLanguage(target));
  auto adapters = co_await engine->translationAdapters()->adapters(source, languages);
  co_await engine->enter();
  const std::optional<std::string> pack = engine->packLabel();

  if (kind == engine::CaptionEngineKind::streaming && (*asr)->timingHead) {
    auto service = co_await engine->streamingCaptionService();
    if (!service) co_return std::unexpected(service.error().description());
    const auto settings = streamingSettings.value_or(std::map<std::string, std::string>{});
    const auto configure = [apply = config_.applyStreamingSettings, settings](engine::StreamingCaptionerConfig& config) {
      if (apply) apply(config, settings);
    };
    auto kept = config_.streamingCaptioners->captioner(**service, source, languages, std::move(adapters), pack, nullptr,
                                                       configure, settingsKey(settings), engine->gate());
    if (!kept) co_return std::unexpected(kept.error().description());
    // The window's captioner keeps the service it runs on, even past a swap that drops the engine's.
    std::shared_ptr<engine::StreamingCaptioner> captioner = *kept;
    co_return std::shared_ptr<engine::ReportingCaptionEngine>(
        captioner.get(), [captioner, service = *service](engine::ReportingCaptionEngine*) {});
  }
  co_return engine::MediaCaptioner::player(*asr, source, std::move(languages), std::move(adapters), pack, engine->gate());
}

// --- File jobs ---------------------------------------------------------------------------------------

Async<std::expected<FileTranscriptionJobEngine::Towers, std::string>> QwenMacLinkEngine::fileJobTowers() {
  using engine::adapter::QwenEngineError;
  platform::Clock& clock = *config_.clock;
  const auto deadline = clock.now() + std::chrono::seconds(1800);
  std::shared_ptr<engine::OfflineASR> asr;
  for (;;) {
    auto shared = co_await config_.engine->sharedOfflineASR();
    if (shared) {
      asr = std::move(*shared);
      break;
    }
    if (shared.error().kind != QwenEngineError::Kind::modelNotReady || clock.now() >= deadline)
      co_return std::unexpected(shared.error().description());
    // No model on its way: said at once, with the way to one.
    if (auto absent = co_await config_.engine->modelAbsence()) co_return std::unexpected(absent->description());
    if (!co_await platform::async::sleep(std::chrono::seconds(2), clock)) co_return std::unexpected(std::string("cancelled"));
  }
  std::optional<std::filesystem::path> dir = asr->packDirectory();
  if (!dir) dir = engine::adapter::QwenEngineState::loadedPackState().get();
  if (!dir) co_return std::unexpected(std::string(noPackText));
  std::optional<std::string> id;
  if (const auto registry = engine::adapter::QwenEngineState::registryPackState().get()) id = registry->id;
  auto source = co_await config_.packSources->source(*dir, std::move(id));
  co_return FileTranscriptionJobEngine::Towers{std::move(asr), std::move(source)};
}

// --- Mods --------------------------------------------------------------------------------------------

Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> QwenMacLinkEngine::mods() {
  co_return co_await ModsService::peerListing(config_.mods);
}

Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> QwenMacLinkEngine::chooseMod(std::optional<std::string> id) {
  co_return co_await ModsService::peerChoose(config_.mods, std::move(id));
}

// --- Status and statistics ---------------------------------------------------------------------------

protocol::Status QwenMacLinkEngine::statusOf(const std::optional<QwenEngine::StatsModel>& model,
                                             const engine::ModelGate::State& gate) {
  protocol::Status status;
  status.dictating = gate.interactiveSessions > 0;
  if (!model) {
    status.model = protocol::ModelState{protocol::ModelState::Loading{}};
    return status;
  }
  status.model = protocol::ModelState{protocol::ModelState::Ready{}};
  const auto& pack = model->pack;
  protocol::PackInfo info;
  if (pack.id) {
    info.id = *pack.id;
  } else if (pack.path) {
    info.id = std::filesystem::path(*pack.path).filename().string();
  } else {
    info.id = "checkpoint";
  }
  info.displayName = pack.name;
  std::string details = pack.base.value_or("Qwen3-ASR") + " · decoder " + pack.decoderQuant + " · encoder " +
                        pack.encoderQuant.value_or("bf16");
  if (model->draftHead) details += " · draft head";
  if (model->timingHead) details += " · timing head";
  info.details = std::move(details);
  status.pack = std::move(info);
  return status;
}

Async<protocol::Status> QwenMacLinkEngine::status() {
  const auto model = co_await config_.engine->statsModel();
  co_return statusOf(model, config_.engine->gate().state());
}

std::string QwenMacLinkEngine::kernelText() {
  utsname name{};
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release + " " + name.version + " " + name.machine;
}

std::uint64_t QwenMacLinkEngine::residentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("VmRSS:")) continue;
    try {
      return std::stoull(line.substr(6)) * 1024;  // the kernel writes kB
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

Async<std::optional<engine::TamselStats>> QwenMacLinkEngine::stats() {
  engine::TamselStats stats;
  stats.app = config_.app;
  stats.app.os = kernelText();
  stats.app.pid = static_cast<std::int32_t>(::getpid());
  if (auto model = co_await config_.engine->statsModel()) {
    stats.pack = std::move(model->pack);
    stats.draftHead = model->draftHead;
    stats.timingHead = model->timingHead;
  }
  if (const auto& core = engine::MLXLibrary::coreVersion()) stats.mlxVersion = "core " + *core;
  stats.registryURL = engine::MLXPackStore::registryURL();
  const auto memory = engine::InferenceService::memory();
  stats.memory = {.mlxActiveBytes = static_cast<std::int64_t>(memory.active),
                  .mlxCacheBytes = static_cast<std::int64_t>(memory.cache),
                  .mlxPeakBytes = static_cast<std::int64_t>(memory.peak),
                  .mlxCacheLimitBytes = static_cast<std::int64_t>(engine::InferenceService::cacheLimitBytes()),
                  .footprintBytes = residentBytes()};
  // Linux keeps no thermal state per process.
  stats.thermalState = "unknown";
  const auto gate = config_.engine->gate().state();
  stats.gate = {.busy = gate.busy,
                .interactiveSessions = gate.interactiveSessions,
                .interactiveWaiting = gate.interactiveWaiting,
                .backgroundWaitedSeconds = gate.backgroundWaitedSeconds};
  co_return stats;
}

}  // namespace tamsel::link
