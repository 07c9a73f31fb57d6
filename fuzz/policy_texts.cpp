// The one-line policy texts that travel through settings, logs and recordings: the encoder stream
// policy, its attention band, the rewind decode policy and the decoder quantization with its formats. Contract: any text parses
// or gives nothing, never stops the process, and what parses describes itself in a text that parses
// back equal.
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/model/decoder_quantization.h"
#include "engine/streaming/rewind_decode_policy.h"
#include "fuzz/support/fuzz_target.h"

namespace {

template <class Policy>
void checkRoundTrip(std::string_view text) {
  const auto policy = Policy::parse(text);
  if (!policy) return;
  const std::string description = policy->description();
  const auto again = Policy::parse(description);
  TAMSEL_CHECK(again.has_value(), "a description that does not parse: " + description);
  TAMSEL_CHECK(*again == *policy, "a description that parses as another: " + description);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  checkRoundTrip<tamsel::engine::EncoderStreamPolicy>(text);
  checkRoundTrip<tamsel::engine::RewindDecodePolicy>(text);
  checkRoundTrip<tamsel::engine::DecoderQuantization>(text);
  checkRoundTrip<tamsel::engine::DecoderQuantization::Format>(text);
  // The band has no description of its own: it is the policy's "b<left>+<right>" field.
  if (const auto band = tamsel::engine::EncoderBand::parse(text)) {
    const auto again = tamsel::engine::EncoderBand::parse(std::to_string(band->left) + "+" + std::to_string(band->right));
    TAMSEL_CHECK(again == band, "a band that does not read back from its own numbers");
  }
  return 0;
}
