#include "player/captions/streaming_settings.h"

#include <charconv>
#include <cmath>
#include <mutex>

#include "engine/decoder/batched_qmv.h"
#include "engine/timing/timing_decode.h"
#include "engine/timing/timing_head.h"
#include "platform/base/printf_text.h"
#include "player/playback/demuxer.h"

namespace tamsel::player {

using Conversion = StreamingSettings::Conversion;
using Knob = StreamingSettings::Knob;

// Ceilings: each a few times the largest option and engine default, far below what would make a
// captioner allocate without bound (rings are sized from the seconds and slot counts).
const Knob StreamingSettings::pulse{"player.streaming.pulseSeconds", "Pulse (new audio)", {3, 5, 8, 10, 15}, "s",
                                    Conversion::seconds, 60};
const Knob StreamingSettings::right{"player.streaming.rightSeconds", "Right context", {1, 2, 3, 5}, "s",
                                    Conversion::seconds, 30};
const Knob StreamingSettings::audio{"player.streaming.audioSeconds", "Audio ring", {8, 12, 16, 24, 30}, "s",
                                    Conversion::seconds, 120};
const Knob StreamingSettings::text{"player.streaming.textSlots", "Text ring", {64, 96, 128, 192}, "tokens",
                                   Conversion::integer, 1024};
const Knob StreamingSettings::maxTokens{"player.streaming.maxTokensPerPulse", "Tokens per pulse", {45, 64, 96, 128}, "",
                                        Conversion::integer, 1024};
const Knob StreamingSettings::warmup{"player.streaming.warmupSeconds", "Warm-up before a seek", {0, 3, 5, 10}, "s",
                                     Conversion::seconds, 60};
const Knob StreamingSettings::brannet{"player.streaming.brannet", "Brannet drafter", {1, 0}, "on/off",
                                      Conversion::toggle, INFINITY};
const Knob StreamingSettings::lookahead{"player.streaming.draftLookahead", "Draft guesses per forward", {1, 4, 8, 16}, "",
                                        Conversion::integer, 64};
const Knob StreamingSettings::stop{"player.streaming.stopAtLine", "Stop decoding at the commit line", {1, 0}, "on/off",
                                   Conversion::toggle, INFINITY};
const Knob StreamingSettings::stopTranslation{"player.streaming.stopTranslationAtLine", "…on the translation lane too",
                                              {1, 0}, "on/off", Conversion::toggle, INFINITY};
const Knob StreamingSettings::sentences{"player.streaming.translationAtSentenceEnds", "Translate whole sentences",
                                        {1, 0}, "on/off", Conversion::toggle, INFINITY};
const Knob StreamingSettings::cadence{"player.streaming.brannetCadence", "Brannet decides when Qwen runs", {1, 0},
                                      "on/off", Conversion::toggle, INFINITY};
const Knob StreamingSettings::minDraft{"player.streaming.sourceWords", "Source: new Brannet words", {1, 2, 3, 5}, "",
                                       Conversion::integer, 100};
const Knob StreamingSettings::translationWords{
    "player.streaming.translationWords", "Translation: new Brannet words", {6, 12, 20, 30}, "", Conversion::integer, 200};
const Knob StreamingSettings::holdFirst{"player.streaming.holdFirstEstimate", "Word times: first estimate", {1, 0},
                                        "on/off", Conversion::toggle, INFINITY};
const Knob StreamingSettings::spansWithinSpeech{"player.streaming.spansWithinSpeech", "Word spans stop at silence cuts",
                                                {1, 0}, "on/off", Conversion::engineSwitch, INFINITY};
const Knob StreamingSettings::batchedKernel{"player.streaming.batchedKernel", "Batched 8-bit kernel (2–8 rows)", {1, 0},
                                            "on/off", Conversion::engineSwitch, INFINITY};
const Knob StreamingSettings::laneRows{"player.streaming.laneBatchRows", "Rows lanes may share (0: any)", {0, 4, 5}, "",
                                       Conversion::laneRows, 64};
const Knob StreamingSettings::fallbackHead{"player.streaming.fallbackHead", "Timing head: cross034 (fallback)", {0, 1},
                                           "on/off", Conversion::engineSwitch, INFINITY};

const std::vector<const Knob*>& StreamingSettings::all() {
  static const std::vector<const Knob*> knobs{&pulse,     &right,           &audio,         &text,     &maxTokens,
                                              &warmup,    &brannet,         &lookahead,     &stop,     &stopTranslation,
                                              &sentences, &cadence,         &minDraft,      &translationWords,
                                              &holdFirst, &spansWithinSpeech, &batchedKernel, &laneRows, &fallbackHead};
  return knobs;
}

namespace {

// The sixteen knobs that set a configuration field, in the order they are applied.
const std::vector<const Knob*>& configured() {
  static const std::vector<const Knob*> knobs{
      &StreamingSettings::pulse,     &StreamingSettings::right,           &StreamingSettings::audio,
      &StreamingSettings::text,      &StreamingSettings::maxTokens,       &StreamingSettings::warmup,
      &StreamingSettings::brannet,   &StreamingSettings::lookahead,       &StreamingSettings::stop,
      &StreamingSettings::stopTranslation, &StreamingSettings::sentences, &StreamingSettings::cadence,
      &StreamingSettings::minDraft,  &StreamingSettings::translationWords, &StreamingSettings::holdFirst,
      &StreamingSettings::laneRows};
  return knobs;
}

// Stores a representable value of a configuring knob in its field.
void store(engine::StreamingCaptionerConfig& config, const Knob& knob, double value) {
  const auto whole = static_cast<std::int64_t>(std::trunc(value));
  const bool on = value != 0;
  if (&knob == &StreamingSettings::pulse) config.pulseSeconds = value;
  else if (&knob == &StreamingSettings::right) config.rightSeconds = value;
  else if (&knob == &StreamingSettings::audio) config.audioSeconds = value;
  else if (&knob == &StreamingSettings::text) config.decodePolicy.textSlots = whole;
  else if (&knob == &StreamingSettings::maxTokens) config.maxTokensPerPulse = whole;
  else if (&knob == &StreamingSettings::warmup) config.warmupSeconds = value;
  else if (&knob == &StreamingSettings::brannet) config.brannet = on;
  else if (&knob == &StreamingSettings::lookahead) config.draftLookahead = whole;
  else if (&knob == &StreamingSettings::stop) config.stopAtLine = on;
  else if (&knob == &StreamingSettings::stopTranslation) config.stopTranslationAtLine = on;
  else if (&knob == &StreamingSettings::sentences) config.translationAtSentenceEnds = on;
  else if (&knob == &StreamingSettings::cadence) config.brannetCadence = on;
  else if (&knob == &StreamingSettings::minDraft) config.sourceWords = whole;
  else if (&knob == &StreamingSettings::translationWords) config.translationWords = whole;
  else if (&knob == &StreamingSettings::holdFirst) config.holdFirstEstimate = on;
  else if (&knob == &StreamingSettings::laneRows) config.laneBatchRowLimit = whole == 0 ? std::nullopt : std::optional(whole);
}

std::string numberText(double value) {
  if (value == std::trunc(value) && std::abs(value) < 1e15) return platform::printfText("%.0f", value);
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

struct FallbackHead {
  std::mutex lock;
  std::optional<std::pair<std::string, std::shared_ptr<const engine::TimingHead>>> cached;
};
FallbackHead& fallbackCache() {
  static FallbackHead* cache = new FallbackHead();
  return *cache;
}

const char* onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

std::optional<double> parseKnobNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool Knob::representable(double value) const {
  if (!std::isfinite(value)) return false;
  if (conversion == Conversion::integer || conversion == Conversion::laneRows)
    return value >= -9223372036854775808.0 && value < 9223372036854775808.0;  // ±2^63: the truncation fits
  return true;
}

std::string Knob::label(double value) const {
  if (!representable(value)) return "no value";
  if (unit == "on/off") return value == 0 ? "off" : "on";
  std::string label = numberText(value);
  if (!unit.empty()) label += " " + std::string(unit);
  return label;
}

StreamingSettings::StreamingSettings(std::shared_ptr<platform::UserDefaults> defaults, const LaunchOverrides& overrides)
    : defaults_(std::move(defaults)), overrides_(overrides) {}

std::optional<double> StreamingSettings::value(const Knob& knob) const {
  std::optional<double> read;
  if (const auto overridden = overrides_.value(knob.key)) {
    read = parseKnobNumber(*overridden);
  } else if (const auto stored = defaults_->objectForKey(knob.key)) {
    if (const auto* text = stored->get<std::string>())
      read = parseKnobNumber(*text).value_or(0);
    else
      read = defaults_->doubleForKey(knob.key);
  }
  if (read && !knob.representable(*read)) return std::nullopt;
  return read;
}

void StreamingSettings::set(const Knob& knob, std::optional<double> value) const {
  if (value)
    (void)defaults_->set(platform::DefaultsValue(*value), knob.key);
  else
    defaults_->removeObject(knob.key);
}

void StreamingSettings::apply(engine::StreamingCaptionerConfig& config) const {
  for (const Knob* knob : configured())
    if (const auto read = value(*knob)) store(config, *knob, *read);
  const auto batched = value(batchedKernel);
  engine::BatchedQMV::enabled = batched.has_value() && *batched != 0;
  const auto spans = value(spansWithinSpeech);
  engine::TimingDecode::spansWithinSpeech = !(spans.has_value() && *spans == 0);
}

void StreamingSettings::applyValues(engine::StreamingCaptionerConfig& config,
                                    const std::map<std::string, std::string>& values) {
  for (const Knob* knob : configured()) {
    const auto found = values.find(std::string(knob->key));
    if (found == values.end()) continue;
    const auto read = parseKnobNumber(found->second);
    if (!read || !knob->representable(*read)) continue;
    if (knob->conversion != Conversion::toggle && (*read < 0 || *read > knob->ceiling)) continue;
    store(config, *knob, *read);
  }
}

std::map<std::string, std::string> StreamingSettings::values() const {
  std::map<std::string, std::string> result;
  for (const Knob* knob : all())
    if (const auto read = value(*knob)) result[std::string(knob->key)] = secondsText(*read);
  return result;
}

std::string StreamingSettings::summary() const {
  engine::StreamingCaptionerConfig config;
  apply(config);
  return platform::printfText(
      "pulse %.0f s + right %.0f s, audio ring %.0f s, text ring %lld, %lld tokens/pulse, warm-up %.0f s, Brannet %s, "
      "lookahead %lld, stop at line %s (translation %s), whole-sentence translation %s, Brannet cadence %s (source "
      "%lld words, translation %lld words), word times %s, lanes share every forward",
      config.pulseSeconds, config.rightSeconds, config.audioSeconds,
      static_cast<long long>(config.decodePolicy.textSlots), static_cast<long long>(config.maxTokensPerPulse),
      config.warmupSeconds, onOff(config.brannet), static_cast<long long>(config.draftLookahead), onOff(config.stopAtLine),
      onOff(config.stopTranslationAtLine), onOff(config.translationAtSentenceEnds), onOff(config.brannetCadence),
      static_cast<long long>(config.sourceWords), static_cast<long long>(config.translationWords),
      config.holdFirstEstimate ? "first estimate" : "latest estimate");
}

std::string StreamingSettings::chooseHead(engine::InferenceService& service, const engine::OfflineASR& asr) const {
  const auto chosen = value(fallbackHead);
  if (chosen != 1.0 || !asr.packDirectory()) {
    service.timingHead = asr.timingHead;
    return "timing head: the pack's";
  }
  const std::string file = engine::InferenceService::LoadOptions{}.timingHeadFile;
  const std::string path = (*asr.packDirectory() / file).string();
  FallbackHead& cache = fallbackCache();
  const std::scoped_lock hold(cache.lock);
  if (!cache.cached || cache.cached->first != path) {
    auto loaded = engine::TimingHead::load(path);
    if (!loaded) {
      service.timingHead = asr.timingHead;
      return "timing head: fallback unavailable (" + loaded.error().description() + "); the pack's";
    }
    cache.cached.emplace(path, std::make_shared<const engine::TimingHead>(std::move(*loaded)));
  }
  service.timingHead = cache.cached->second;
  return "timing head: cross034 fallback (" + file + ")";
}

}  // namespace tamsel::player
