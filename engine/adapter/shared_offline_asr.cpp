// QwenEngine::sharedOfflineASR and streamingCaptionService: the whole-clip recogniser the captioners and
// file jobs share with dictation, and the streaming captions' service, both over the loaded model's towers.
#include <filesystem>

#include "engine/adapter/qwen_engine.h"
#include "engine/offline/offline_asr.h"
#include "engine/packs/loading/mlx_pack.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::engine::adapter {

using platform::async::Async;

Async<std::expected<std::shared_ptr<OfflineASR>, QwenEngineError>> QwenEngine::sharedOfflineASR() {
  co_await waitForSwap();
  co_await enter();
  if (!inference_) co_return std::unexpected(QwenEngineError::modelNotReadyError());
  if (sharedOffline_) co_return sharedOffline_;
  auto asr = OfflineASR::sharing(inference_->sharedTowers());
  if (!asr) co_return std::unexpected(loadFailed("the whole-clip recogniser", description(asr.error())));
  // The timing head is trained on the 1.7B decoder's states: a narrower decoder gets none.
  if (inference_->decoderHiddenSize() != 2048) {
    (*asr)->timingHead = nullptr;
  } else if (!(*asr)->timingHead && inference_->packDirectory()) {
    const auto file = *inference_->packDirectory() / MLXPack::timingHeadFile;
    if (std::error_code error; std::filesystem::is_regular_file(file, error)) {
      auto head = TimingHead::load(file);
      if (!head) co_return std::unexpected(loadFailed("the whole-clip recogniser's timing head", head.error().description()));
      (*asr)->timingHead = std::make_shared<const TimingHead>(std::move(*head));
    }
  }
  sharedOffline_ = *asr;
  co_return sharedOffline_;
}

Async<std::expected<std::shared_ptr<InferenceService>, QwenEngineError>> QwenEngine::streamingCaptionService() {
  auto asr = co_await sharedOfflineASR();
  if (!asr) co_return std::unexpected(asr.error());
  co_await enter();
  // A swap may have run while the recogniser was made: only the current one's towers are served.
  if (!inference_ || sharedOffline_ != *asr) co_return std::unexpected(QwenEngineError::modelNotReadyError());
  if (streamingCaptions_) co_return streamingCaptions_;
  auto service = InferenceService::sharing(**asr, environment_.clock);
  if (!service) co_return std::unexpected(loadFailed("the streaming caption service", description(service.error())));
  streamingCaptions_ = std::move(*service);
  co_return streamingCaptions_;
}

}  // namespace tamsel::engine::adapter
