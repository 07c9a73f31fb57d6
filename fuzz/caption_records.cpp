// A captioned segment as a peer or a stored caption run hands it over, in JSON, and the cue building
// its text and words go through. Contract: a decoded record writes JSON that reads back equal (the
// captioner's counters too, from any subset of their keys); the text cuts into units that timing
// from the segment's word spans gives one word each; its words segment into cues that hold every word
// once, in order; cues with times a subtitle file can carry write without stopping.
#include <cmath>

#include "engine/captions/caption_records.h"
#include "engine/captions/cue_builder.h"
#include "engine/captions/subtitle_formats.h"
#include "fuzz/support/fuzz_target.h"
#include "protocol/wire/json_coding.h"

namespace {

using namespace tamsel::engine;

template <class T>
void roundTrips(const T& value) {
  const auto again = tamsel::protocol::decode<T>(tamsel::protocol::encode(value));
  TAMSEL_CHECK(again.has_value() && *again == value, "a record reads back as another");
}

bool writable(const std::vector<Cue>& cues) {
  for (const auto& cue : cues) {
    if (!(std::abs(cue.start) < 1e15 && std::abs(cue.end) < 1e15)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto text = tamsel::fuzz::text(data, size);
  if (const auto stats = tamsel::protocol::decodeText<CaptionerStats>(text)) roundTrips(*stats);
  const auto segment = tamsel::protocol::decodeText<CaptionedSegment>(text);
  if (!segment) return 0;
  roundTrips(*segment);

  const auto& source = segment->source;
  const auto units = CueBuilder::units(source.text);
  for (const auto& unit : units) TAMSEL_CHECK(!unit.text.empty(), "an empty display unit");
  std::vector<WordSpan> spans;
  for (const auto& word : source.words) spans.push_back({word.text, word.start, word.end});
  TAMSEL_CHECK(CueBuilder::words(source.text, spans, source.start(), source.end()).size() == units.size(),
               "span timing gave another count than the units");

  if (source.words.size() <= 400) {
    const auto cues = CueBuilder::cues(source.words, CueRules{}, std::nullopt, true);
    std::size_t next = 0;
    for (const auto& cue : cues) {
      for (const auto& line : *cue.lineWords) {
        for (const auto& word : line) {
          TAMSEL_CHECK(next < source.words.size() && word == source.words[next], "a word out of place in the cues");
          ++next;
        }
      }
    }
    TAMSEL_CHECK(next == source.words.size(), "a word lost from the cues");
  }
  auto cues = segment->sourceCues;
  CueBuilder::attachWords(cues, spans, source.start(), source.end());
  if (writable(cues)) {
    (void)SubtitleFormats::srt(cues);
    (void)SubtitleFormats::vtt(cues);
    for (const auto& track : segment->translations) {
      if (writable(track.cues)) (void)SubtitleFormats::dualASS(cues, track.cues, "source", track.language.name);
    }
  }
  return 0;
}
