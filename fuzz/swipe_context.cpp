// The context model file ("CLM1"). Contract: any bytes load or give a Failure; a loaded model gives a
// state for a context with unknown ids and a log-probability for any id, reading nothing outside the
// file (bounded models only: a state costs one pass over the vocabulary).
#include "fuzz/support/fuzz_target.h"
#include "swipe/context_lm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::swipe;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto model = ContextLM::fromData(std::vector<std::uint8_t>(data, data + size));
  if (!model) {
    TAMSEL_CHECK(!model.error().message.empty(), "a refusal without a message");
    return 0;
  }
  const ContextLM& lm = **model;
  TAMSEL_CHECK(lm.bos() >= 0 && lm.bos() < lm.vocab() && lm.unk() >= 0 && lm.unk() < lm.vocab() && lm.layers() >= 1,
               "a loaded model with ids outside its vocabulary or no layer");
  if (lm.vocab() > 4096 || lm.hidden() > 64 || lm.layers() > 8) return 0;
  const std::vector<std::int32_t> words = {0, -1, static_cast<std::int32_t>(lm.vocab()), 1};
  const auto state = lm.state(words, true);
  const ContextMix mix(*model, state, 0.5f);
  for (const std::int32_t id : {-5, 0, lm.bos(), lm.unk(), static_cast<std::int32_t>(lm.vocab()) + 3})
    (void)mix.mix(id, lm.logProb(id, state));
  return 0;
}
