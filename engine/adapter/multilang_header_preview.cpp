// QwenEngine::multilangHeaderPreview: the snapshot hook's view of the multilingual prompt header.
#include <string>
#include <vector>

#include "engine/adapter/qwen_engine.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::engine::adapter {

platform::async::Async<std::string> QwenEngine::multilangHeaderPreview(std::vector<std::string> languages) {
  co_await enter();
  InferenceService* service = inference();
  if (service == nullptr) co_return "model not loaded";
  std::vector<ASRLanguage> matched;
  for (const std::string& name : languages) {
    if (auto language = ASRLanguage::fromName(name)) matched.push_back(*language);
  }
  const auto ids = service->multilangHeader(matched);
  if (!ids) co_return "tokenizer unavailable";
  std::string text;
  for (const int32_t id : *ids) {
    const auto bytes = service->tokenBytes().find(id);
    if (bytes == service->tokenBytes().end()) text += "<" + std::to_string(id) + ">";
    else text.append(bytes->second.begin(), bytes->second.end());
  }
  co_return text;
}

}  // namespace tamsel::engine::adapter
