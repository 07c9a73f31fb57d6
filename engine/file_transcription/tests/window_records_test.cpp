// The JSON forms, equality and hashing of the window records, the window results and the model
// provenance.
#include "engine/file_transcription/window_records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <unordered_set>

#include "engine/file_transcription/window_results.h"
#include "engine/file_transcription/window_scheduler.h"
#include "protocol/wire/json_coding.h"

namespace tamsel::engine::FileTranscription {
namespace {

template <class T>
T roundTrip(const T& value) {
  auto decoded = protocol::decode<T>(protocol::encode(value));
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().description());
  return decoded.value_or(T{});
}

std::string keysOf(const nlohmann::json& object) {
  std::string keys;
  for (const auto& [key, value] : object.items()) keys += (keys.empty() ? "" : ",") + key;
  return keys;
}

ModelProvenance provenance() {
  return {ASRModelRole::forcedAlignment, ModelProvenance::Format::alignerPack, "x", std::nullopt, std::nullopt,
          "d",  "v", "bf16", "bf16"};
}

TEST(WindowRecords, OptionalKeysAreLeftOutAndReadBackAbsent) {
  const ASRWindowRecord bare{4, 60.5, 80.5, false, 12, 30, 25, ASRWindowAdvanceReason::silentStride, 75.5, {}, {}};
  const auto json = protocol::encode(bare);
  EXPECT_FALSE(json.contains("language"));
  EXPECT_FALSE(json.contains("inferenceSeconds"));
  EXPECT_EQ(json["advance"], "silentStride");
  EXPECT_EQ(roundTrip(bare), bare);
  ASRWindowRecord full = bare;
  full.language = "English";
  full.inferenceSeconds = 1.5;
  EXPECT_EQ(roundTrip(full), full);
  EXPECT_NE(std::hash<ASRWindowRecord>{}(full), std::hash<ASRWindowRecord>{}(bare));

  const auto current = protocol::encode(ASRWindowingProvenance::current());
  EXPECT_EQ(current.dump(),
            R"({"forcedTeacherPrefixTokens":16,"redecodedTailTokens":8,"silentWindowStrideSeconds":15,"windowSeconds":20})");
  EXPECT_EQ(ASRWindowingProvenance::current(), ASRWindowScheduler{}.provenance());
}

TEST(WindowRecords, AdvanceReasonsReadOnlyTheirOwnNames) {
  EXPECT_EQ(protocol::decode<ASRWindowAdvanceReason>(nlohmann::json("reachedEnd")).value(),
            ASRWindowAdvanceReason::reachedEnd);
  for (const char* other : {"reached-end", "ReachedEnd", "reachedend", ""}) {
    auto decoded = protocol::decode<ASRWindowAdvanceReason>(nlohmann::json(other));
    ASSERT_FALSE(decoded.has_value()) << other;
    EXPECT_EQ(decoded.error().kind, protocol::DecodeError::Kind::dataCorrupted);
  }
}

TEST(WindowRecords, StatesCoverTheirCursorOrTheirLastWindow) {
  ASRWindowSchedulerState state = ASRWindowSchedulerState::initial();
  EXPECT_EQ(state.coveredSeconds(), 0);
  state.cursorTicks = 61500;
  EXPECT_EQ(state.coveredSeconds(), 61.5);
  state.isComplete = true;
  EXPECT_EQ(state.coveredSeconds(), 0);
  state.windows.push_back({0, 60, 75.3, true, 0, 0, 0, ASRWindowAdvanceReason::reachedEnd, 75.3, {}, {}});
  EXPECT_EQ(state.coveredSeconds(), 75.3);

  const ASRAlignedWord samples{"a", {{8000, 16000}, {1, 4}}};
  const ASRAlignedWord millis{"a", {{500, 1000}, {250, 1000}}};
  EXPECT_EQ(samples, millis);
  EXPECT_EQ(std::hash<ASRAlignedWord>{}(samples), std::hash<ASRAlignedWord>{}(millis));
  state.words = {samples};
  state.prefixTokens = {7, 8};
  state.prefixWordCount = 1;
  EXPECT_EQ(roundTrip(state), state);
  EXPECT_EQ(keysOf(protocol::encode(state)), "cursorTicks,isComplete,nextWindowIndex,prefixTokens,prefixWordCount,windows,words");
}

TEST(WindowRecords, StatesNoStepCouldUseAreRefused) {
  auto json = protocol::encode(ASRWindowSchedulerState{0, 1000, {1}, 1, {{"a", {{0, 1000}, {1, 1000}}}}, {}, false});
  auto refusal = [&](const char* key, nlohmann::json value) {
    auto changed = json;
    changed[key] = std::move(value);
    auto decoded = protocol::decode<ASRWindowSchedulerState>(changed);
    return decoded ? std::string("decoded") : decoded.error().codingPath + ": " + decoded.error().message;
  };
  EXPECT_EQ(refusal("prefixWordCount", 2), "prefixWordCount: prefixWordCount must lie in 0...1 (the committed words), found 2");
  EXPECT_EQ(refusal("prefixWordCount", -1), "prefixWordCount: prefixWordCount must lie in 0...1 (the committed words), found -1");
  EXPECT_EQ(refusal("cursorTicks", -1), "cursorTicks: cursorTicks must lie in 0...9007199254740992, found -1");
  EXPECT_EQ(refusal("nextWindowIndex", -3), "nextWindowIndex: nextWindowIndex must not be negative, found -3");
  EXPECT_EQ(refusal("prefixWordCount", 1), "decoded");
  json.erase("isComplete");
  EXPECT_EQ(protocol::decode<ASRWindowSchedulerState>(json).error().kind, protocol::DecodeError::Kind::keyNotFound);
}

TEST(WindowRecords, TheScheduleLogCarriesItsTag) {
  const ASRWindowScheduleLog log{ASRWindowScheduleLog::currentSchemaVersion, std::string(ASRWindowScheduleLog::currentKind),
                                 "job-7", ASRWindowingProvenance::current(), 600, 1500, {}};
  const auto json = protocol::encode(log);
  EXPECT_EQ(json["kind"], "solvantia.asr.window-schedule.v2");
  EXPECT_EQ(keysOf(json), "committedWordCount,jobKey,kind,schemaVersion,totalSeconds,windowing,windows");
  EXPECT_EQ(roundTrip(log), log);
  auto other = json;
  other["kind"] = "another.tag";  // reading does not check it
  EXPECT_EQ(protocol::decode<ASRWindowScheduleLog>(other).value().kind, "another.tag");
}

TEST(WindowResults, WordsAndWindowsCodeTheirFields) {
  const Word word{3, "hello", {8000, 16000}, {3, 4}};
  EXPECT_NE(word, (Word{4, "hello", {8000, 16000}, {3, 4}}));
  EXPECT_EQ(word, (Word{3, "hello", {1, 2}, {750, 1000}}));
  EXPECT_EQ(std::hash<Word>{}(word), std::hash<Word>{}(Word{3, "hello", {1, 2}, {750, 1000}}));
  EXPECT_EQ(keysOf(protocol::encode(word)), "end,start,text,wordIndex");
  EXPECT_EQ(roundTrip(word), word);

  auto zero = protocol::decodeText<Word>(
      R"({"wordIndex":0,"text":"a","start":{"value":1,"timescale":0},"end":{"value":1,"timescale":1}})");
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().codingPath, "start.timescale");
  EXPECT_EQ(zero.error().message, "MediaTime timescale must be positive, found 0");

  // A window with no new words, no language, but a retimed prefix.
  const Window window{2, {40000, 1000}, {960000, 16000}, false, ASRWindowAdvanceReason::committedWordEnd, {}, {}, "",
                      {}, {}, {{1, {41, 1}, {83, 2}}}, 9, 2.5, 0.25};
  const auto json = protocol::encode(window);
  EXPECT_FALSE(json.contains("language"));
  EXPECT_FALSE(json.contains("languageCode"));
  EXPECT_EQ(json["text"], "");
  EXPECT_EQ(json["words"].size(), 0u);
  EXPECT_EQ(json["retimed"].size(), 1u);
  const Window decoded = roundTrip(window);
  EXPECT_EQ(decoded, window);
  EXPECT_FALSE(decoded.language.has_value());
  EXPECT_FALSE(decoded.languageCode.has_value());
  Window spoken = window;
  spoken.language = "English";
  spoken.languageCode = "en";
  EXPECT_EQ(roundTrip(spoken), spoken);
  EXPECT_EQ(std::unordered_set<Window>({window, decoded, spoken}).size(), 2u);
}

TEST(WindowResults, ModelProvenanceCodesSevenOrNineKeys) {
  const ModelProvenance bare = provenance();
  EXPECT_EQ(bare.identity(), "x@sha256:d");
  const auto json = protocol::encode(bare);
  EXPECT_EQ(keysOf(json), "decoderPrecision,encoderPrecision,format,packID,role,vocabularySHA256,weightsSHA256");
  EXPECT_EQ(json["role"], "forcedAlignment");
  EXPECT_EQ(json["format"], "aligner-pack");
  EXPECT_EQ(roundTrip(bare), bare);
  ModelProvenance named = bare;
  named.displayName = "Aligner";
  named.manifestSHA256 = std::string(64, 'f');
  EXPECT_EQ(protocol::encode(named).size(), 9u);
  EXPECT_EQ(roundTrip(named), named);
  EXPECT_NE(std::hash<ModelProvenance>{}(named), std::hash<ModelProvenance>{}(bare));
  for (const auto& [key, value] : {std::pair{"role", "aligner"}, std::pair{"format", "mlxPack"}}) {
    auto changed = json;
    changed[key] = value;
    EXPECT_FALSE(protocol::decode<ModelProvenance>(changed).has_value()) << key;
  }
}

TEST(WindowResults, AResultCodesItsTranscriptAndProvenance) {
  ModelProvenance transcriber = provenance();
  transcriber.role = ASRModelRole::transcription;
  transcriber.format = ModelProvenance::Format::mlxPack;
  const Result result{{{0, "a", {0, 1}, {1, 2}}, {1, "b", {1, 2}, {1, 1}}},
                      "a b",
                      {{0, 0, 1, true, 0, 2, 2, ASRWindowAdvanceReason::reachedEnd, 1, "English", 0.5}},
                      {ASRLanguageClaimBasis::runtimeDetected, "en", std::nullopt},
                      {{transcriber, provenance()}, ASRWindowingProvenance::current(), "policy line"},
                      0,
                      16000};
  const auto json = protocol::encode(result);
  EXPECT_EQ(keysOf(json), "languageClaim,provenance,resumedAtWindow,text,totalSampleCount,windows,words");
  EXPECT_EQ(keysOf(json["provenance"]), "models,windowing,windowingPolicy");
  EXPECT_EQ(roundTrip(result), result);
}

}  // namespace
}  // namespace tamsel::engine::FileTranscription
