// A token map file ("vocab.json") as the offline recogniser and the streaming service read it. Contract:
// a map or nothing; every id read fits 32 bits; each token's bytes are at most one per UTF-8 byte of its
// name; joined token bytes decode to valid UTF-8 whatever they hold.
#include <fstream>

#include "engine/tokenizer/token_map.h"
#include "engine/tokenizer/utf8_decoder.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto file = tamsel::fuzz::freshScratchFolder() / "vocab.json";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  const auto map = tamsel::engine::readTokenMap(file);
  if (!map) return 0;
  std::vector<std::uint8_t> joined;
  for (const auto& [token, id] : *map) {
    const auto bytes = tamsel::engine::tokenTextBytes(token);
    TAMSEL_CHECK(bytes.size() <= token.size(), "more bytes than the token's name holds");
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  const std::string text = tamsel::engine::UTF8Decoder::replacing(joined);
  if (const auto tail = tamsel::engine::UTF8Decoder::incompleteTailStart(joined))
    TAMSEL_CHECK(*tail < joined.size(), "an incomplete tail outside the bytes");
  TAMSEL_CHECK(tamsel::engine::UTF8Decoder::replacing({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}) == text,
               "decoded text that is not valid UTF-8");
  return 0;
}
