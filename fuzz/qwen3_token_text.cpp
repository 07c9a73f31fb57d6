// The "vocab.json" of a file-transcription model as the window transcriber reads it. Contract: a table
// or a typed refusal; each piece's bytes are at most one per UTF-8 byte of its name; looking up every
// id read succeeds, and an id not read is refused as unknown.
#include <fstream>

#include "engine/file_transcription/qwen3_token_text.h"
#include "fuzz/support/fuzz_target.h"

using tamsel::engine::FileTranscription::Qwen3RuntimeError;
using tamsel::engine::FileTranscription::Qwen3TokenText;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto folder = tamsel::fuzz::freshScratchFolder();
  std::ofstream(folder / "vocab.json", std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));
  const auto table = Qwen3TokenText::read(folder);
  if (!table) {
    TAMSEL_CHECK(!table.error().description().empty(), "a refusal without a text");
    return 0;
  }
  std::vector<std::int32_t> ids;
  std::size_t total = 0;
  for (const auto& [id, bytes] : table->pieces) {
    ids.push_back(id);
    total += bytes.size();
  }
  TAMSEL_CHECK(total <= size, "more piece bytes than the file holds");
  const auto joined = table->bytes(ids);
  TAMSEL_CHECK(joined && joined->size() == total, "a read id that does not decode");
  std::int32_t missing = 0;
  while (table->pieces.contains(missing)) ++missing;
  const std::vector<std::int32_t> unknown{missing};
  TAMSEL_CHECK(table->bytes(unknown).error() == Qwen3RuntimeError(Qwen3RuntimeError::unknownToken{missing}),
               "an unread id that decodes");
  return 0;
}
