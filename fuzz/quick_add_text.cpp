// The text quick add takes from the session bus or a selection, as it tidies it.
// Contract: any bytes tidy without a crash into a text that tidies to itself, with no run of two
// spaces and neither a space nor a full stop at either end.
#include <string>

#include "app/vocabulary/vocabulary_quick_add.h"
#include "fuzz/support/fuzz_target.h"

using tamsel::app::vocabulary::VocabularyQuickAdd;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string word = VocabularyQuickAdd::normalise(text);
  TAMSEL_CHECK(VocabularyQuickAdd::normalise(word) == word, "tidying twice changes \"" + word + "\"");
  TAMSEL_CHECK(word.find("  ") == std::string::npos, "a double space in \"" + word + "\"");
  if (!word.empty()) {
    for (const char end : {word.front(), word.back()}) TAMSEL_CHECK(end != ' ' && end != '.', "an untrimmed end in \"" + word + "\"");
  }
  return 0;
}
