#pragma once
// The language claim of a transcript (which language, and on what grounds) and the gate that judges
// a claim against the language a caller expects: admitted, usable but unverified, or refused with a
// readable reason. It never fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_transcription/model_requirements.h"
#include "platform/base/one_of.h"

namespace tamsel::engine::FileTranscription {

// What a claim rests on; its JSON form is the text value.
enum class ASRLanguageClaimBasis { runtimeDetected, callerPinned, modelCapability, unknown };

// Why an admitted language is unverified; its JSON form is the text value.
enum class ASRLanguageUnverifiedReason { callerPinned, modelCapabilityOnly };

struct ASRLanguageGateRefusalCases {
  struct detectedLanguageMismatch {
    static constexpr std::string_view name = "detectedLanguageMismatch";
    std::string detected;
    std::string expected;
    bool operator==(const detectedLanguageMismatch&) const = default;
  };
  struct pinnedLanguageMismatch {
    static constexpr std::string_view name = "pinnedLanguageMismatch";
    std::string pinned;
    std::string expected;
    bool operator==(const pinnedLanguageMismatch&) const = default;
  };
  struct outsideModelCapability {
    static constexpr std::string_view name = "outsideModelCapability";
    std::string expected;
    std::vector<std::string> supported;
    bool operator==(const outsideModelCapability&) const = default;
  };
  struct ambiguousModelLanguages {
    static constexpr std::string_view name = "ambiguousModelLanguages";
    std::vector<std::string> supported;
    bool operator==(const ambiguousModelLanguages&) const = default;
  };
  struct unknownLanguage {
    static constexpr std::string_view name = "unknownLanguage";
    bool operator==(const unknownLanguage&) const = default;
  };
};
struct ASRLanguageGateRefusal
    : ASRLanguageGateRefusalCases,
      platform::OneOf<ASRLanguageGateRefusalCases::detectedLanguageMismatch,
                      ASRLanguageGateRefusalCases::pinnedLanguageMismatch,
                      ASRLanguageGateRefusalCases::outsideModelCapability,
                      ASRLanguageGateRefusalCases::ambiguousModelLanguages, ASRLanguageGateRefusalCases::unknownLanguage> {
  using OneOf::OneOf;
  // "runtime detected language en, expected de", "transcript language is unknown (…)", …
  std::string description() const;
};

struct ASRLanguageGateOutcomeCases {
  struct admitted {
    static constexpr std::string_view name = "admitted";
    std::string language;
    bool operator==(const admitted&) const = default;
  };
  struct unverified {
    static constexpr std::string_view name = "unverified";
    std::string language;
    ASRLanguageUnverifiedReason reason = ASRLanguageUnverifiedReason::callerPinned;
    bool operator==(const unverified&) const = default;
  };
  struct refused {
    static constexpr std::string_view name = "refused";
    ASRLanguageGateRefusal refusal;
    bool operator==(const refused&) const = default;
  };
};
struct ASRLanguageGateOutcome
    : ASRLanguageGateOutcomeCases,
      platform::OneOf<ASRLanguageGateOutcomeCases::admitted, ASRLanguageGateOutcomeCases::unverified,
                      ASRLanguageGateOutcomeCases::refused> {
  using OneOf::OneOf;
  // "admitted en", "unverified fr (caller-pinned)", "refused: " + the refusal's description.
  std::string description() const;
  bool isRefused() const { return is<refused>(); }
};

// Which language a transcript is in, and how sure the system is of it.
struct ASRLanguageClaim {
  ASRLanguageClaimBasis basis = ASRLanguageClaimBasis::unknown;
  std::optional<std::string> language;
  std::optional<ASRModelLanguageCapability> modelCapability;

  static ASRLanguageClaim unknown() { return {}; }
  // A claim of the old form, which named a language without saying why; the gate refuses it.
  static ASRLanguageClaim legacyUnknown(std::optional<std::string> language) {
    return {ASRLanguageClaimBasis::unknown, std::move(language), std::nullopt};
  }

  // Judges the claim against the expected language (absent, or blank, when the caller has none):
  // texts compared trimmed of white space and line breaks and lowercased.
  ASRLanguageGateOutcome gate(const std::optional<std::string>& expecting) const;
  // "runtime-detected language=en model=[zh,en] detection=supported", the stored texts as they are.
  std::string description() const;

  bool operator==(const ASRLanguageClaim&) const = default;
  using HashedByFields = void;
  static constexpr auto fields() {
    return std::tuple{protocol::field("basis", &ASRLanguageClaim::basis),
                      protocol::field("language", &ASRLanguageClaim::language),
                      protocol::field("modelCapability", &ASRLanguageClaim::modelCapability)};
  }
};

}  // namespace tamsel::engine::FileTranscription

template <>
struct tamsel::protocol::EnumText<tamsel::engine::FileTranscription::ASRLanguageClaimBasis> {
  static constexpr std::string_view typeName = "ASRLanguageClaimBasis";
  static constexpr std::array<std::string_view, 4> names{"runtime-detected", "caller-pinned", "model-capability",
                                                         "unknown"};
};
template <>
struct tamsel::protocol::EnumText<tamsel::engine::FileTranscription::ASRLanguageUnverifiedReason> {
  static constexpr std::string_view typeName = "ASRLanguageUnverifiedReason";
  static constexpr std::array<std::string_view, 2> names{"caller-pinned", "model-capability-only"};
};
