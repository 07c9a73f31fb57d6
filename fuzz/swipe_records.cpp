// The swipe decoder's JSON inputs from outside, chosen by the first byte: 0 a trace file
// (TraceIO::parse, as read does), 1 a gesture template file (GestureTemplates::decode, as load does),
// 2 decoder parameters, 3 a synthesis style, 4 tap offsets, 5 tap decoder parameters, 6 a classifier vocabulary.
// Contract: any bytes read or give an error; what reads writes and reads back equal (templates: reads back); loaded
// templates recognise a stroke; loaded parameters decode a trace; a loaded style synthesises a trace or nothing, never
// an endless one; loaded tap offsets or tap parameters decode taps; a loaded vocabulary gives context rows and
// candidates.
#include "fuzz/support/fuzz_target.h"
#include "platform/os/clock.h"
#include "swipe/dunric_vocabulary.h"
#include "swipe/gesture_templates.h"
#include "swipe/swipe_decoder.h"
#include "swipe/swipe_trace.h"
#include "swipe/synth.h"
#include "swipe/tap_decoder.h"

namespace {

// A few words with pairs, built once, for the decodes the parameters drive.
const tamsel::swipe::SwipePack& smallPack() {
  static const tamsel::swipe::SwipePack pack = [] {
    const auto folder = tamsel::fuzz::freshScratchFolder();
    const std::string unigrams = "hello\t5\nhelp\t3\nhold\t2\nthe\t9\njello\t1\nhi\t1\n";
    const std::string bigrams = "the\thello\t4\n";
    tamsel::fuzz::writeScratchFile(folder / "uni.tsv",
                                   {reinterpret_cast<const std::uint8_t*>(unigrams.data()), unigrams.size()});
    tamsel::fuzz::writeScratchFile(folder / "bi.tsv",
                                   {reinterpret_cast<const std::uint8_t*>(bigrams.data()), bigrams.size()});
    auto bytes = tamsel::swipe::SwipePack::build({{"en", folder / "uni.tsv", folder / "bi.tsv"}}, 100, 100);
    TAMSEL_CHECK(bytes.has_value(), "the small pack does not build");
    return tamsel::swipe::SwipePack::fromData(std::move(*bytes)).value();
  }();
  return pack;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::swipe;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size == 0) return 0;
  const std::string_view text = tamsel::fuzz::text(data + 1, size - 1);
  const KeyboardGeometry geometry(LayoutName::qwerty, Orientation::portrait, std::nullopt, 2);
  switch (data[0] % 7) {
    case 0: {
      const auto traces = TraceIO::parse(text);
      if (!traces) return 0;
      const auto written = TraceIO::jsonl(*traces);
      TAMSEL_CHECK(written.has_value(), "read traces do not write");
      const auto again = TraceIO::parse(*written);
      TAMSEL_CHECK(again.has_value() && *again == *traces, "written traces read back as others: " + *written);
      TAMSEL_CHECK(TraceIO::jsonl(*again).value_or("") == *written, "traces write two ways");
      break;
    }
    case 1: {
      const auto templates = GestureTemplates::decode(text);
      if (!templates) return 0;
      const auto written = templates->encode();
      TAMSEL_CHECK(written.has_value() && GestureTemplates::decode(*written).has_value(),
                   "templates do not write back");
      // Bounded work: the fuzzer's templates stay small.
      if (templates->recognizer.resampleCount > 64 || templates->templates.size() > 16) return 0;
      const GestureRecognizer recognizer(*templates);
      const auto result = recognizer.recognize({{0, 0}, {3, 1}, {5, 7}, {1, 9}});
      TAMSEL_CHECK(result.all.size() == templates->templates.size(), "a template left out of the ranking");
      break;
    }
    case 2: {
      const auto params = DecoderParams::decode(text);
      if (!params) return 0;
      const auto written = params->encode();
      TAMSEL_CHECK(written.has_value() && DecoderParams::decode(*written) == params, "parameters do not round-trip");
      if (params->n > 96 || params->rescore > 400) return 0;
      Lexicon lexicon(smallPack());
      tamsel::platform::ManualClock clock;
      SwipeDecoder decoder(geometry, lexicon, *params, clock);
      std::vector<Vec2> trace;
      for (const char letter : std::string_view("hello")) trace.push_back(geometry.keys[letter - 'a']->center());
      (void)decoder.decode(trace, "the", false, 5, std::nullopt);
      (void)decoder.explain(trace, "hello", std::nullopt, true);
      break;
    }
    case 3: {
      const auto style = SynthStyle::decode(text);
      if (!style) return 0;
      const auto written = style->encode();
      TAMSEL_CHECK(written.has_value() && SynthStyle::decode(*written) == style, "a style does not round-trip");
      SplitMix64 random(1);
      const auto points = Synth::trace("swipe", geometry, *style, random);
      TAMSEL_CHECK(points && points->size() <= 72001, "a trace past ten minutes");
      break;
    }
    case 4:
    case 5: {
      TapDecoder::Params params;
      std::optional<TapOffsets> offsets;
      if (data[0] % 7 == 4) {
        const auto decoded = TapOffsets::decode(text);
        if (!decoded) return 0;
        offsets = *decoded;
        TAMSEL_CHECK(offsets->sumX.size() >= 26 && offsets->sumY.size() >= 26 && offsets->count.size() >= 26,
                     "short offset arrays decoded");
        const auto written = offsets->encode();
        if (written) TAMSEL_CHECK(TapOffsets::decode(*written).has_value(), "offsets do not write back");
      } else {
        const auto decoded = TapDecoder::Params::decode(text);
        if (!decoded) return 0;
        params = *decoded;
        const auto written = params.encode();
        if (written) TAMSEL_CHECK(TapDecoder::Params::decode(*written).has_value(), "tap parameters do not write back");
      }
      Lexicon lexicon(smallPack());
      tamsel::platform::ManualClock clock;
      TapDecoder decoder(lexicon, params, clock);
      TAMSEL_CHECK(decoder.setOffsets(offsets), "decoded offsets refused");
      std::vector<Vec2> taps;
      for (const char letter : std::string_view("helo")) taps.push_back(geometry.keys[letter - 'a']->center());
      (void)decoder.decode(taps, geometry, "the", std::nullopt, 5, std::nullopt);
      decoder.learn(taps, "help", geometry);
      (void)decoder.decode(taps, geometry, std::nullopt, std::nullopt, 3, std::nullopt);
      break;
    }
    case 6: {
      const auto vocabulary = DunricVocabulary::fromData({data + 1, size - 1});
      if (!vocabulary) return 0;
      const auto& rows = vocabulary->rowWords();
      TAMSEL_CHECK(static_cast<std::int64_t>(rows.size()) == 3 + vocabulary->counts()[0] + vocabulary->counts()[1],
                   "rows and counts disagree");
      for (const std::int64_t language : {0, 1}) {
        for (const std::int32_t row : vocabulary->contextRows(vocabulary->words(), language))
          TAMSEL_CHECK(row >= 0 && static_cast<std::size_t>(row) < rows.size(), "a context row outside the rows");
        const std::vector<float> logits(rows.size(), 0.5f);
        const auto found = vocabulary->candidates(logits, language, 3, [](std::string_view) { return 1; });
        TAMSEL_CHECK(found && found->size() <= 3, "candidates refused for a loaded vocabulary");
      }
      break;
    }
  }
  return 0;
}
