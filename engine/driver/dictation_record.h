#pragma once
// DictationRecord: one line of a recording's journal ("events.jsonl"). A kind, a time and optional
// members of which each kind fills a few; an absent member is left out of the line, never null.
// Lines are written with the plain sorted compact JSON form ("/" as is) and read back ignoring
// members of other names.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/driver/dictation_pulse.h"
#include "platform/os/json.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine {

// The settings' members (DictationSettings) are the session line's, under the same keys.
struct DictationRecord : DictationSettings {
  enum class Kind { session, mailbox, pulse, remote, final, end, inserted, kept };

  static constexpr std::string_view historyAudioFile = "history.wav";

  Kind kind = Kind::session;
  double t = 0;
  std::optional<double> audio{};
  std::optional<std::string> route{};
  std::optional<std::string> model{};
  std::optional<int64_t> pulseMs{};
  std::optional<std::string> language{};
  std::optional<std::string> build{};
  std::optional<int64_t> sid{};
  std::optional<std::vector<int32_t>> tokens{};
  std::optional<std::string> raw{};
  std::optional<std::string> transcript{};
  std::optional<std::string> detectedLanguage{};
  std::optional<std::string> languageSource{};
  std::optional<int64_t> rewind{};
  std::optional<std::string> stop{};
  std::optional<int64_t> pulse{};
  std::optional<double> pulseSeconds{};
  std::optional<std::string> encoderPolicy{};
  std::optional<std::string> decodePolicy{};
  std::optional<std::string> historyAudio{};  // the file's name in the session folder
  std::optional<std::vector<int64_t>> appends{};
  std::optional<std::string> text{};
  std::optional<bool> submitted{};
  std::optional<std::string> app{};
  std::optional<std::string> mode{};
  std::optional<bool> kept{};
  std::optional<double> after{};
  std::optional<std::string> device{};
  std::optional<std::string> client{};

  DictationRecord() = default;
  DictationRecord(Kind kind, double t) : kind(kind), t(t) {}

  // A "pulse" record, or a "final" one for the final pulse; `audio` is the samples fed ÷ 16000.
  static DictationRecord of(const DictationPulse& pulse, double t);
  // Every policy field into the member of the same name, except the history audio (a file).
  void setPolicies(const DictationPolicies& policies);

  // One line without its line feed; fails on a number that is not finite.
  std::expected<std::string, platform::JSONWriteError> line() const;
  // `kind` and `t` must be present and `kind` one of the eight names; other members are optional.
  static std::expected<DictationRecord, protocol::DecodeError> parse(std::string_view line);

  bool operator==(const DictationRecord&) const = default;

  static constexpr auto fields() {
    using R = DictationRecord;
    using protocol::field;
    return std::tuple{
        field("kind", &R::kind), field("t", &R::t), field("audio", &R::audio), field("route", &R::route),
        field("model", &R::model), field("pulseMs", &R::pulseMs), field("language", &R::language),
        field("build", &R::build), field("sid", &R::sid), field("tokens", &R::tokens), field("raw", &R::raw),
        field("transcript", &R::transcript), field("detectedLanguage", &R::detectedLanguage),
        field("languageSource", &R::languageSource), field("rewind", &R::rewind), field("stop", &R::stop),
        field("pulse", &R::pulse), field("pulseSeconds", &R::pulseSeconds), field("pack", &R::pack),
        field("encoderPolicy", &R::encoderPolicy), field("decodePolicy", &R::decodePolicy),
        field("languages", &R::languages), field("vocabulary", &R::vocabulary),
        field("historyText", &R::historyText), field("historyPool", &R::historyPool),
        field("historyAudio", &R::historyAudio), field("historyLayout", &R::historyLayout),
        field("leftContext", &R::leftContext), field("leftContextGenerator", &R::leftContextGenerator),
        field("contextText", &R::contextText), field("adapter", &R::adapter),
        field("prefillRowBudget", &R::prefillRowBudget), field("pauseRows", &R::pauseRows),
        field("pauseRowsSHA256", &R::pauseRowsSHA256), field("pauseRowsFloorMs", &R::pauseRowsFloorMs),
        field("weights", &R::weights), field("draftHead", &R::draftHead), field("kvDType", &R::kvDType),
        field("encoderDType", &R::encoderDType), field("liveSpeed", &R::liveSpeed),
        field("realPulseMs", &R::realPulseMs), field("appends", &R::appends), field("text", &R::text),
        field("submitted", &R::submitted), field("app", &R::app), field("mode", &R::mode),
        field("kept", &R::kept), field("after", &R::after), field("device", &R::device),
        field("client", &R::client)};
  }
};

}  // namespace tamsel::engine

template <>
struct tamsel::protocol::EnumText<tamsel::engine::DictationRecord::Kind> {
  static constexpr std::string_view typeName = "Kind";
  static constexpr std::array<std::string_view, 8> names{"session", "mailbox", "pulse",    "remote",
                                                         "final",   "end",     "inserted", "kept"};
};
