// The tokenizer's vocabulary folder ("vocab.json", "merges.txt", or "tokenizer.json" alone), laid out by
// unpackFolder. Contract: it loads or gives a described error; a loaded tokenizer encodes any text to ids
// of its vocabulary or reports the piece it lacks.
#include "engine/tokenizer/byte_level_bpe.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto folder = tamsel::fuzz::freshScratchFolder();
  tamsel::fuzz::unpackFolder({data, size}, folder);
  const auto tokenizer = tamsel::engine::ByteLevelBPE::load(folder);
  if (!tokenizer) {
    TAMSEL_CHECK(!tokenizer.error().description().empty(), "a refusal without a description");
    return 0;
  }
  for (const std::string_view text : {"Hello, world! It's 2026.\n", "naïve café — 東京\r\n  x"}) {
    const auto ids = tokenizer->encode(text);
    TAMSEL_CHECK(ids || !ids.error().description().empty(), "an encode error without a description");
  }
  return 0;
}
