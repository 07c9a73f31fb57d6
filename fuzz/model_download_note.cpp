// The resident program's model download note as the player reads it (another process writes the
// file): ModelDownloadNote::parse over any bytes.
// Contract: a note read has a fraction in 0…1, a positive pid and a model name; what reads writes back
// (text) to a text that reads the same note.
#include <string>

#include "app/settings/model_download_note.h"
#include "fuzz/support/fuzz_target.h"

using namespace tamsel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto note = ModelDownloadNote::parse(tamsel::fuzz::text(data, size));
  if (!note) {
    TAMSEL_CHECK(!note.error().empty(), "a refusal without words");
    return 0;
  }
  TAMSEL_CHECK(note->fraction >= 0 && note->fraction <= 1, "a fraction outside 0…1");
  TAMSEL_CHECK(note->pid > 0 && !note->repo.empty(), "a note without its writer or model");
  const auto again = ModelDownloadNote::parse(note->text());
  TAMSEL_CHECK(again && *again == *note, "the written text reads otherwise");
  return 0;
}
