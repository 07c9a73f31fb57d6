#pragma once
// What the file-transcription engine requires of its models and audio: the transcription model's
// language capability with the table that turns the model's language names into codes, the audio
// contract, and the two model roles.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/file_transcription/record_hash.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::engine::FileTranscription {

// The languages a model can transcribe, as codes, and whether it finds the language itself.
struct ASRModelLanguageCapability {
  std::vector<std::string> supportedLanguages;
  bool supportsLanguageDetection = false;

  bool operator==(const ASRModelLanguageCapability&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    return std::tuple{protocol::field("supportedLanguages", &ASRModelLanguageCapability::supportedLanguages),
                      protocol::field("supportsLanguageDetection", &ASRModelLanguageCapability::supportsLanguageDetection)};
  }
};

// Which job a model does; its JSON form is the text value ("transcription", "forcedAlignment").
enum class ASRModelRole { transcription, forcedAlignment };

namespace ASRModelRequirement {

// The transcription model's (language name, code) table, in the order it is searched.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 30> qwen3Languages{{
    {"Chinese", "zh"},   {"English", "en"},   {"Cantonese", "yue"}, {"Arabic", "ar"},     {"German", "de"},
    {"French", "fr"},    {"Spanish", "es"},   {"Portuguese", "pt"}, {"Indonesian", "id"}, {"Italian", "it"},
    {"Korean", "ko"},    {"Russian", "ru"},   {"Thai", "th"},       {"Vietnamese", "vi"}, {"Japanese", "ja"},
    {"Turkish", "tr"},   {"Hindi", "hi"},     {"Malay", "ms"},      {"Dutch", "nl"},      {"Swedish", "sv"},
    {"Danish", "da"},    {"Finnish", "fi"},   {"Polish", "pl"},     {"Czech", "cs"},      {"Filipino", "fil"},
    {"Persian", "fa"},   {"Greek", "el"},     {"Romanian", "ro"},   {"Hungarian", "hu"},  {"Macedonian", "mk"},
}};

// Detection supported, the 30 codes of the table in its order.
ASRModelLanguageCapability transcriptionModelLanguageCapability();

// The code of a language name as the model writes it: spaces and tabs (not line breaks) trimmed at
// both ends, compared without letter case against the table in order; nothing for other names.
std::optional<std::string> qwen3LanguageCode(std::string_view name);

}  // namespace ASRModelRequirement

// The audio the scheduler and the models are fed.
namespace ASRAudioContract {
inline constexpr double sampleRate = 16000.0;
inline constexpr std::int64_t channelCount = 1;
}  // namespace ASRAudioContract

}  // namespace tamsel::engine::FileTranscription

template <>
struct tamsel::protocol::EnumText<tamsel::engine::FileTranscription::ASRModelRole> {
  static constexpr std::string_view typeName = "ASRModelRole";
  static constexpr std::array<std::string_view, 2> names{"transcription", "forcedAlignment"};
};
