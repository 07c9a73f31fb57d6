#include "engine/driver/dictation_record.h"

#include "protocol/wire/json_coding.h"

namespace tamsel::engine {

DictationRecord DictationRecord::of(const DictationPulse& pulse, double t) {
  DictationRecord record(pulse.final ? Kind::final : Kind::pulse, t);
  record.audio = static_cast<double>(pulse.audioSamples) / 16000.0;
  record.tokens = pulse.tokens;
  record.raw = pulse.raw;
  record.transcript = pulse.transcript;
  record.detectedLanguage = pulse.detectedLanguage;
  record.languageSource = pulse.languageSource;
  record.rewind = pulse.rewind;
  record.stop = pulse.stop;
  record.pulse = pulse.pulse;
  record.pulseSeconds = pulse.pulseSeconds;
  return record;
}

void DictationRecord::setPolicies(const DictationPolicies& p) {
  static_cast<DictationSettings&>(*this) = p;
  encoderPolicy = p.encoderPolicy;
  decodePolicy = p.decodePolicy;
}

std::expected<std::string, platform::JSONWriteError> DictationRecord::line() const {
  return platform::plainJSON(protocol::encode(*this));
}

std::expected<DictationRecord, protocol::DecodeError> DictationRecord::parse(std::string_view line) {
  return protocol::decodeText<DictationRecord>(line);
}

}  // namespace tamsel::engine
