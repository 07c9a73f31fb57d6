#include "engine/file_transcription/language_gate.h"

#include <algorithm>
#include <cctype>

namespace tamsel::engine::FileTranscription {
namespace {

using Refusal = ASRLanguageGateRefusal;
using Outcome = ASRLanguageGateOutcome;

// Trimmed of white space and line breaks at both ends and lowercased; blank counts as absent.
std::optional<std::string> normalised(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return std::nullopt;
  std::string out(text.substr(first, text.find_last_not_of(space) - first + 1));
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::optional<std::string> normalisedOptional(const std::optional<std::string>& text) {
  return text ? normalised(std::string_view(*text)) : std::nullopt;
}

std::string joined(const std::vector<std::string>& codes) {
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) out += (i == 0 ? "" : ",") + codes[i];
  return out;
}

}  // namespace

std::string ASRLanguageGateRefusal::description() const {
  return visit([](const auto& refusal) -> std::string {
    using Case = std::remove_cvref_t<decltype(refusal)>;
    if constexpr (std::is_same_v<Case, detectedLanguageMismatch>) {
      return "runtime detected language " + refusal.detected + ", expected " + refusal.expected;
    } else if constexpr (std::is_same_v<Case, pinnedLanguageMismatch>) {
      return "caller pinned language " + refusal.pinned + ", expected " + refusal.expected;
    } else if constexpr (std::is_same_v<Case, outsideModelCapability>) {
      return "expected language " + refusal.expected + " is outside the model's capability set [" +
             joined(refusal.supported) + "]";
    } else if constexpr (std::is_same_v<Case, ambiguousModelLanguages>) {
      return "model supports [" + joined(refusal.supported) + "] but nothing narrowed the transcript to one language";
    } else {
      return "transcript language is unknown (no detection, no pin, no capability record)";
    }
  });
}

std::string ASRLanguageGateOutcome::description() const {
  return visit([](const auto& outcome) -> std::string {
    using Case = std::remove_cvref_t<decltype(outcome)>;
    if constexpr (std::is_same_v<Case, admitted>) {
      return "admitted " + outcome.language;
    } else if constexpr (std::is_same_v<Case, unverified>) {
      return "unverified " + outcome.language + " (" + std::string(protocol::name(outcome.reason)) + ")";
    } else {
      return "refused: " + outcome.refusal.description();
    }
  });
}

ASRLanguageGateOutcome ASRLanguageClaim::gate(const std::optional<std::string>& expecting) const {
  const Outcome unknownLanguage = Outcome::refused{Refusal::unknownLanguage{}};
  const std::optional<std::string> expected = normalisedOptional(expecting);
  switch (basis) {
    case ASRLanguageClaimBasis::unknown:
      return unknownLanguage;
    case ASRLanguageClaimBasis::runtimeDetected:
    case ASRLanguageClaimBasis::callerPinned: {
      const std::optional<std::string> claimed = normalisedOptional(language);
      if (!claimed) return unknownLanguage;
      const bool detected = basis == ASRLanguageClaimBasis::runtimeDetected;
      if (expected && *expected != *claimed) {
        return Outcome::refused{detected ? Refusal{Refusal::detectedLanguageMismatch{*claimed, *expected}}
                                         : Refusal{Refusal::pinnedLanguageMismatch{*claimed, *expected}}};
      }
      if (detected) return Outcome::admitted{*claimed};
      return Outcome::unverified{*claimed, ASRLanguageUnverifiedReason::callerPinned};
    }
    case ASRLanguageClaimBasis::modelCapability: {
      std::vector<std::string> codes;
      if (modelCapability) {
        for (const auto& code : modelCapability->supportedLanguages) {
          if (auto kept = normalised(code)) codes.push_back(std::move(*kept));
        }
      }
      if (codes.empty()) return unknownLanguage;
      if (expected) {
        if (std::ranges::find(codes, *expected) != codes.end()) {
          return Outcome::unverified{*expected, ASRLanguageUnverifiedReason::modelCapabilityOnly};
        }
        return Outcome::refused{Refusal::outsideModelCapability{*expected, std::move(codes)}};
      }
      if (codes.size() == 1) return Outcome::unverified{codes.front(), ASRLanguageUnverifiedReason::modelCapabilityOnly};
      return Outcome::refused{Refusal::ambiguousModelLanguages{std::move(codes)}};
    }
  }
  return unknownLanguage;
}

std::string ASRLanguageClaim::description() const {
  std::string out(protocol::name(basis));
  if (language) out += " language=" + *language;
  if (modelCapability) {
    out += " model=[" + joined(modelCapability->supportedLanguages) + "] detection=" +
           (modelCapability->supportsLanguageDetection ? "supported" : "unsupported");
  }
  return out;
}

}  // namespace tamsel::engine::FileTranscription
