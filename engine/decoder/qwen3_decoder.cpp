#include "engine/decoder/qwen3_decoder.h"

#include "engine/decoder/batched_qmv.h"
#include "platform/base/check.h"

namespace tamsel::engine {

Qwen3Decoder::Qwen3Decoder(const Qwen3DecoderConfig& c) : config(c) {
  TAMSEL_CHECK(c.nLayers >= 0, "decoder: negative layer count");
  set_child("embed_tokens",
            std::make_shared<mx::nn::Embedding>(static_cast<int>(c.vocabSize), static_cast<int>(c.hiddenSize)));
  std::vector<mx::nn::ModulePtr> blocks, adapters;
  for (int64_t i = 0; i < c.nLayers; ++i) {
    blocks.push_back(std::make_shared<QwenTransformerBlock>(c));
    adapters.push_back(std::make_shared<QwenLoRAAdapter>(c.hiddenSize, c.nHeads * c.headDim, c.nKVHeads * c.headDim));
  }
  set_children("layers", std::move(blocks));
  set_child("norm", std::make_shared<QwenRMSNorm>(c.hiddenSize, c.rmsNormEps));
  set_children("research_adapters", std::move(adapters));
}

std::vector<std::shared_ptr<QwenTransformerBlock>> Qwen3Decoder::layers() const {
  std::vector<std::shared_ptr<QwenTransformerBlock>> out;
  for (const auto& m : child_list("layers")) out.push_back(std::dynamic_pointer_cast<QwenTransformerBlock>(m));
  return out;
}

std::vector<std::shared_ptr<QwenLoRAAdapter>> Qwen3Decoder::researchAdapters() const {
  std::vector<std::shared_ptr<QwenLoRAAdapter>> out;
  for (const auto& m : child_list("research_adapters")) out.push_back(std::dynamic_pointer_cast<QwenLoRAAdapter>(m));
  return out;
}

mx::array Qwen3Decoder::embed(const mx::array& ids) const { return (*embedTokens())(ids); }

mx::array Qwen3Decoder::lmHead(const mx::array& hidden) const { return outputHead()->as_linear(hidden); }

void Qwen3Decoder::useUntiedHead(const mx::array& weight) {
  TAMSEL_CHECK(weight.shape() == mx::Shape({int32_t(config.vocabSize), int32_t(config.hiddenSize)}),
               "decoder: an untied head must be [vocabSize, hiddenSize]");
  // An Embedding holds the matrix so that the head takes the embedding's paths (as_linear, quantisation).
  std::shared_ptr<mx::nn::Embedding> head;
  {
    const mx::nn::PlaceholderParameters placeholders;
    head = std::make_shared<mx::nn::Embedding>(int(config.vocabSize), int(config.hiddenSize));
  }
  head->update(mx::nn::ParameterList{{"weight", weight}}, mx::nn::Verify::all);
  set_child("lm_head", std::move(head));
  untiedHead_ = true;
}

void Qwen3Decoder::useUntiedHead() {
  const mx::nn::PlaceholderParameters placeholders;
  set_child("lm_head", std::make_shared<mx::nn::Embedding>(int(config.vocabSize), int(config.hiddenSize)));
  untiedHead_ = true;
}

void Qwen3Decoder::fuseProjections() {
  for (const auto& layer : layers()) {
    TAMSEL_CHECK(!layer->mlpModule()->compiledEnabled, "decoder: projections fused over a compiled MLP");
    layer->attention()->fuseProjections();
    layer->mlpModule()->fuseProjections();
  }
}

bool Qwen3Decoder::projectionsFused() const {
  for (const auto& layer : layers())
    if (!layer->attention()->fusedQKV || !layer->mlpModule()->fusedGateUp) return false;
  return true;
}

void Qwen3Decoder::enableCompiledMLP() {
  if (compiledMLPEnabled()) return;
  useBatchedQMV(*this);
  for (const auto& layer : layers()) layer->mlpModule()->enableCompiled();
}

void Qwen3Decoder::disableCompiledMLP() {
  for (const auto& layer : layers()) layer->mlpModule()->disableCompiled();
}

bool Qwen3Decoder::compiledMLPEnabled() const {
  for (const auto& layer : layers())
    if (!layer->mlpModule()->compiledEnabled) return false;
  return true;
}

std::pair<int64_t, int64_t> Qwen3Decoder::researchLayerRange() const {
  const int64_t n = config.nLayers;
  return {std::max<int64_t>(n - researchLayerCount, 0), n};
}

const ResidualNorm::Params& Qwen3Decoder::residualNormParams() {
  if (!residualNormParams_) residualNormParams_.emplace(config.hiddenSize, config.rmsNormEps);
  return *residualNormParams_;
}

}  // namespace tamsel::engine
