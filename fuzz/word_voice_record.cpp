// A voiced vocabulary word's "word.json" as the take store reads it (current or older record), and
// "voice-sample.json" as the clone synthesis reads it.
// Contract: any bytes are a record or none, never a crash; a record writes JSON that reads back equal.
#include <nlohmann/json.hpp>

#include "app/vocabulary/voice/voice_sample.h"
#include "app/vocabulary/voice/word_voice.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/os/json.h"

using namespace tamsel::app::vocabulary;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  auto json = tamsel::platform::parseJSON(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!json) return 0;
  (void)legacyFromJSON(*json);
  if (const auto sample = voiceSampleFromJSON(*json)) {
    const auto again = voiceSampleFromJSON(toJSON(*sample));
    TAMSEL_CHECK(again && *again == *sample, "a voice sample record reads back as another: " + json->dump());
  }
  const auto voice = voiceFromJSON(*json);
  if (!voice) return 0;
  (void)stateOf(voice);
  const auto again = voiceFromJSON(toJSON(*voice));
  TAMSEL_CHECK(again && *again == *voice, "a record reads back as another: " + json->dump());
  return 0;
}
