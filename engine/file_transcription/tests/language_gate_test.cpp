#include "engine/file_transcription/language_gate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/wire/json_coding.h"

namespace tamsel::engine::FileTranscription {
namespace {

TEST(LanguageGate, JudgesEachBasisAgainstTheExpectedLanguage) {
  const auto capability = ASRModelRequirement::transcriptionModelLanguageCapability();
  const std::string all30 = "zh,en,yue,ar,de,fr,es,pt,id,it,ko,ru,th,vi,ja,tr,hi,ms,nl,sv,da,fi,pl,cs,fil,fa,el,ro,hu,mk";
  const std::string unknown = "refused: transcript language is unknown (no detection, no pin, no capability record)";
  struct Case {
    ASRLanguageClaim claim;
    std::optional<std::string> expected;
    std::string outcome;
  };
  using B = ASRLanguageClaimBasis;
  const std::vector<Case> cases = {
      {{B::runtimeDetected, " EN\n", {}}, "en", "admitted en"},
      {{B::runtimeDetected, " EN\n", {}}, std::nullopt, "admitted en"},
      {{B::runtimeDetected, " EN\n", {}}, "de", "refused: runtime detected language en, expected de"},
      {{B::runtimeDetected, std::nullopt, capability}, "en", unknown},  // the capability is not looked at
      {{B::callerPinned, "fr", {}}, std::nullopt, "unverified fr (caller-pinned)"},
      {{B::callerPinned, "fr", {}}, "   ", "unverified fr (caller-pinned)"},
      {{B::callerPinned, "fr", {}}, "FR", "unverified fr (caller-pinned)"},
      {{B::callerPinned, "fr", {}}, "en", "refused: caller pinned language fr, expected en"},
      {{B::modelCapability, "de", capability}, "ja", "unverified ja (model-capability-only)"},
      {{B::modelCapability, {}, capability}, "xx",
       "refused: expected language xx is outside the model's capability set [" + all30 + "]"},
      {{B::modelCapability, {}, capability}, std::nullopt,
       "refused: model supports [" + all30 + "] but nothing narrowed the transcript to one language"},
      {{B::modelCapability, {}, ASRModelLanguageCapability{{" EN ", ""}, false}}, std::nullopt,
       "unverified en (model-capability-only)"},
      {{B::modelCapability, "en", std::nullopt}, "en", unknown},
      {ASRLanguageClaim::unknown(), "en", unknown},
      {ASRLanguageClaim::legacyUnknown("en"), "en", unknown},
  };
  for (const Case& c : cases) {
    const ASRLanguageGateOutcome outcome = c.claim.gate(c.expected);
    EXPECT_EQ(outcome.description(), c.outcome) << c.claim.description() << " expecting " << c.expected.value_or("nothing");
    EXPECT_EQ(outcome.isRefused(), c.outcome.starts_with("refused")) << c.outcome;
  }
  const auto ambiguous = ASRLanguageClaim{B::modelCapability, {}, capability}.gate(std::nullopt);
  ASSERT_TRUE(ambiguous.is<ASRLanguageGateOutcome::refused>());
  const auto* refusal = ambiguous.as<ASRLanguageGateOutcome::refused>()->refusal.as<ASRLanguageGateRefusal::ambiguousModelLanguages>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->supported, capability.supportedLanguages);
}

TEST(LanguageGate, ClaimsDescribeAndCodeThemselves) {
  EXPECT_EQ(ASRLanguageClaim::unknown().description(), "unknown");
  const ASRLanguageClaim claim{ASRLanguageClaimBasis::runtimeDetected, "en", ASRModelLanguageCapability{{"zh", "en"}, true}};
  EXPECT_EQ(claim.description(), "runtime-detected language=en model=[zh,en] detection=supported");
  EXPECT_EQ((ASRLanguageClaim{ASRLanguageClaimBasis::callerPinned, " Fr", ASRModelLanguageCapability{{}, false}}).description(),
            "caller-pinned language= Fr model=[] detection=unsupported");

  EXPECT_EQ(protocol::encode(claim).dump(),
            R"({"basis":"runtime-detected","language":"en","modelCapability":{"supportedLanguages":["zh","en"],"supportsLanguageDetection":true}})");
  EXPECT_EQ(protocol::encode(ASRLanguageClaim::unknown()).dump(), R"({"basis":"unknown"})");
  EXPECT_EQ(protocol::decodeText<ASRLanguageClaim>(protocol::encode(claim).dump()).value(), claim);
  EXPECT_FALSE(protocol::decodeText<ASRLanguageClaim>(R"({"basis":"runtimeDetected"})").has_value());
  EXPECT_FALSE(protocol::decodeText<ASRModelLanguageCapability>(R"({"supportedLanguages":[]})").has_value());
  EXPECT_EQ(protocol::parse<ASRLanguageUnverifiedReason>("model-capability-only"),
            ASRLanguageUnverifiedReason::modelCapabilityOnly);
  EXPECT_FALSE(protocol::parse<ASRLanguageClaimBasis>("Unknown").has_value());
  EXPECT_EQ(protocol::parse<ASRModelRole>("forcedAlignment"), ASRModelRole::forcedAlignment);
  EXPECT_FALSE(protocol::parse<ASRModelRole>("forced-alignment").has_value());
}

TEST(LanguageGate, ModelLanguageNamesMapToTheirCodes) {
  using ASRModelRequirement::qwen3LanguageCode;
  EXPECT_EQ(qwen3LanguageCode(" english\t"), "en");
  EXPECT_EQ(qwen3LanguageCode("Cantonese"), "yue");
  EXPECT_EQ(qwen3LanguageCode("MACEDONIAN"), "mk");
  EXPECT_EQ(qwen3LanguageCode("Klingon"), std::nullopt);
  EXPECT_EQ(qwen3LanguageCode("English\n"), std::nullopt);  // line breaks are not trimmed
  EXPECT_EQ(qwen3LanguageCode(""), std::nullopt);
  const auto capability = ASRModelRequirement::transcriptionModelLanguageCapability();
  EXPECT_TRUE(capability.supportsLanguageDetection);
  ASSERT_EQ(capability.supportedLanguages.size(), 30u);
  EXPECT_EQ(capability.supportedLanguages.front(), "zh");
  EXPECT_EQ(capability.supportedLanguages.back(), "mk");
  EXPECT_EQ(ASRAudioContract::sampleRate, 16000.0);
  EXPECT_EQ(ASRAudioContract::channelCount, 1);
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
