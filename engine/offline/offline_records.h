#pragma once
// The records that travel between the offline recogniser and its callers: languages, prompt pieces,
// decode requests and results, word spans and the work counters. Their JSON forms go through
// protocol/wire/json_coding.h: optional fields are left out when absent.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "mx/mx.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine {

// A language as the model writes its name; equal and hashed by name. JSON: {"name": "English"}.
struct CaptionLanguage {
  std::string name;

  struct Entry {
    std::string_view name;
    std::string_view code;
  };
  // The 30 languages the model knows, in the order callers show them.
  static constexpr std::array<Entry, 30> supported{{
      {"Chinese", "zh"},   {"English", "en"},  {"Cantonese", "yue"}, {"Arabic", "ar"},     {"German", "de"},
      {"French", "fr"},    {"Spanish", "es"},  {"Portuguese", "pt"}, {"Indonesian", "id"}, {"Italian", "it"},
      {"Korean", "ko"},    {"Russian", "ru"},  {"Thai", "th"},       {"Vietnamese", "vi"}, {"Japanese", "ja"},
      {"Turkish", "tr"},   {"Hindi", "hi"},    {"Malay", "ms"},      {"Dutch", "nl"},      {"Swedish", "sv"},
      {"Danish", "da"},    {"Finnish", "fi"},  {"Polish", "pl"},     {"Czech", "cs"},      {"Filipino", "fil"},
      {"Persian", "fa"},   {"Greek", "el"},    {"Romanian", "ro"},   {"Hungarian", "hu"},  {"Macedonian", "mk"},
  }};
  static CaptionLanguage english() { return {"English"}; }

  // A supported language by its name or code, any letter case, with spaces and tabs (not newlines)
  // trimmed at both ends; the result carries the table's spelling.
  static std::optional<CaptionLanguage> parsing(std::string_view text);
  // The table's code for this exact name; another name lowercased.
  std::string code() const;
  // Chinese, Cantonese and Japanese.
  bool isCJK() const;

  bool operator==(const CaptionLanguage&) const = default;
  static constexpr auto fields() { return std::tuple{protocol::field("name", &CaptionLanguage::name)}; }
};

// Which token runs open a prompt: an empty system turn first, or the user turn at once.
enum class PromptStyle { official, noSystem };

// The encoder's rows of one clip and its length.
struct EncodedAudio {
  mx::array rows;  // [rows, width] in the encoder's output type (width 2048 for the shipped model)
  double seconds;  // samples / 16000
};

// One piece of a prompt: token ids, or a clip's encoder rows.
struct PromptPiece {
  std::variant<std::vector<int32_t>, std::shared_ptr<const EncodedAudio>> value;
  static PromptPiece tokens(std::vector<int32_t> ids) { return {std::move(ids)}; }
  static PromptPiece audio(std::shared_ptr<const EncodedAudio> audio) { return {std::move(audio)}; }
};
using Prompt = std::vector<PromptPiece>;

struct ASRDecodeRequest {
  std::shared_ptr<const EncodedAudio> audio;
  std::optional<CaptionLanguage> language;  // forced when given
  std::optional<int64_t> maxTokens;         // none: derived from the clip's length
};

// A word of a transcript, seconds from the clip's start.
struct WordSpan {
  std::string word;
  double start = 0;
  double end = 0;
  bool operator==(const WordSpan&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    return std::tuple{field("word", &WordSpan::word), field("start", &WordSpan::start), field("end", &WordSpan::end)};
  }
};

struct ASRDecodeResult {
  // Why a lane's generation ended: an end token, its cap, or a repeating tail that was trimmed.
  enum class Stop { eos, maxTokens, repetition };

  std::optional<CaptionLanguage> language;  // forced or detected
  std::string header;                       // what the model wrote before the transcript marker
  std::string text;
  std::vector<int32_t> tokens;              // the lane's generated ids
  Stop stop = Stop::eos;
  std::optional<std::vector<WordSpan>> wordSpans;  // only when a timing head timed the lane

  bool operator==(const ASRDecodeResult&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using R = ASRDecodeResult;
    return std::tuple{field("language", &R::language), field("header", &R::header), field("text", &R::text),
                      field("tokens", &R::tokens),     field("stop", &R::stop),     field("wordSpans", &R::wordSpans)};
  }
};

// Work counters the recogniser adds to and captioners report: wall seconds, then counts.
struct ASRWork {
  double encoderSeconds = 0;  // mel and encoder
  double prefillSeconds = 0;
  double decodeSeconds = 0;   // generation loops after their prefill
  double audioSeconds = 0;    // clip seconds encoded
  int64_t prefillRows = 0;    // lanes × padded prompt length of each prefill
  int64_t decodeSteps = 0;    // one step advances every lane of a batch
  int64_t generatedTokens = 0;  // kept after trimming
  int64_t batches = 0;

  // Field by field; an integer overflow stops the process.
  ASRWork operator+(const ASRWork& other) const;
  ASRWork& operator+=(const ASRWork& other) { return *this = *this + other; }
  bool operator==(const ASRWork&) const = default;
  static constexpr auto fields() {
    using protocol::field;
    using W = ASRWork;
    return std::tuple{field("encoderSeconds", &W::encoderSeconds),   field("prefillSeconds", &W::prefillSeconds),
                      field("decodeSeconds", &W::decodeSeconds),     field("audioSeconds", &W::audioSeconds),
                      field("prefillRows", &W::prefillRows),         field("decodeSteps", &W::decodeSteps),
                      field("generatedTokens", &W::generatedTokens), field("batches", &W::batches)};
  }
};

}  // namespace tamsel::engine

namespace tamsel::protocol {
template <>
struct EnumText<engine::PromptStyle> {
  static constexpr std::string_view typeName = "PromptStyle";
  static constexpr std::array<std::string_view, 2> names{"official", "noSystem"};
};
template <>
struct EnumText<engine::ASRDecodeResult::Stop> {
  static constexpr std::string_view typeName = "ASRDecodeResult.Stop";
  static constexpr std::array<std::string_view, 3> names{"eos", "maxTokens", "repetition"};
};
}  // namespace tamsel::protocol

template <>
struct std::hash<tamsel::engine::CaptionLanguage> {
  size_t operator()(const tamsel::engine::CaptionLanguage& language) const noexcept {
    return std::hash<std::string>{}(language.name);
  }
};
