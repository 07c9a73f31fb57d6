// A personal vocabulary document as the vocabulary file or another machine's store bucket holds it.
// Contract: any bytes decode or are refused with a reason; a decoded document encodes (but for a
// weight that is not finite) to a file and a bucket that both decode back equal, and encodes to
// the same bytes again; counting its words in a text never fails.
#include <cmath>

#include "engine/vocabulary/personal_vocabulary.h"
#include "fuzz/support/fuzz_target.h"

using tamsel::engine::vocabulary::PersonalVocabulary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto document = PersonalVocabulary::decode(bytes);
  if (!document) {
    TAMSEL_CHECK(!document.error().description().empty(), "a refusal without a reason");
    return 0;
  }
  bool finite = true;
  for (const auto& entry : document->entries) finite = finite && (!entry.weight || std::isfinite(*entry.weight));
  const auto file = document->encoded();
  const auto bucket = document->compact();
  TAMSEL_CHECK(file.has_value() == finite && bucket.has_value() == finite, "encoding fails other than for a weight");
  if (!finite) return 0;
  for (const std::string* written : {&*file, &*bucket}) {
    const auto again = PersonalVocabulary::decode(*written);
    TAMSEL_CHECK(again.has_value(), "a written document does not read back: " + *written);
    TAMSEL_CHECK(*again == *document, "a written document reads back as another: " + *written);
  }
  TAMSEL_CHECK(*PersonalVocabulary::decode(*file)->encoded() == *file, "a document writes two texts");
  PersonalVocabulary counted = *document;
  const std::string text(bytes.substr(0, 256));
  (void)counted.countDictation(text, "0123456789ab");
  return 0;
}
