#include <gtest/gtest.h>

#include "protocol/service/job_request.h"
#include "protocol/service/job_snapshot.h"
#include "protocol/service/window_result.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::expectRoundTrip;
using testing::read;
using testing::readError;

using testing::kJob;
using testing::kJobJSON;
using testing::kWrongCount;

JobRequest streamRequest(std::optional<std::uint64_t> total) {
  return {{JobSource::Stream{StreamID{9}, total}}, std::nullopt, JobWords::aligned, "key-1"};
}

TEST(JobSource, WireFormsAndReadingRules) {
  expectRoundTrip(JobSource{JobSource::Stream{StreamID{9}, std::nullopt}}, R"({"stream":{"stream":9}})");
  expectRoundTrip(JobSource{JobSource::Stream{StreamID{9}, 18446744073709551615u}},
                  R"({"stream":{"stream":9,"totalSamples":18446744073709551615}})");
  expectRoundTrip(JobSource{JobSource::Path{"/home/u/talk.m4a"}}, R"({"path":{"_0":"\/home\/u\/talk.m4a"}})");
  EXPECT_EQ(read<JobSource>(R"({"path":{"_0":"a"},"extra":1})"), JobSource{JobSource::Path{"a"}});
  const JobSource withoutTotal{JobSource::Stream{StreamID{9}, std::nullopt}};
  EXPECT_EQ(read<JobSource>(R"({"stream":{"stream":9,"totalSamples":null}})"), withoutTotal);
  EXPECT_EQ(readError<JobSource>(R"({"path":{"_0":"a"},"stream":{"stream":1}})").message, kWrongCount);
  EXPECT_EQ(readError<JobSource>(R"({})").message, kWrongCount);
  EXPECT_EQ(readError<JobSource>(R"({"path":{"path":"a"}})").kind, DecodeError::Kind::keyNotFound);
  EXPECT_NE(withoutTotal, (JobSource{JobSource::Stream{StreamID{9}, 0}}));
}

TEST(JobRequest, WireFormAndWhatServersRefuse) {
  expectRoundTrip(streamRequest(160000),
                  R"({"clientJobKey":"key-1","source":{"stream":{"stream":9,"totalSamples":160000}},"words":"aligned"})");
  EXPECT_EQ(readError<JobRequest>(R"({"clientJobKey":"k","source":{"path":{"_0":"a"}},"words":"Aligned"})").codingPath,
            "words");
  EXPECT_EQ(read<JobRequest>(R"({"clientJobKey":"k","source":{"path":{"_0":"a"}},"words":"none"})").words,
            JobWords::none);

  EXPECT_EQ(streamRequest(std::nullopt).refusalReason(), std::nullopt);
  EXPECT_EQ(streamRequest(1).refusalReason(), std::nullopt);
  EXPECT_EQ(streamRequest(9223372036854775807u).refusalReason(), std::nullopt);
  EXPECT_NE(streamRequest(0).refusalReason(), std::nullopt);
  EXPECT_NE(streamRequest(9223372036854775808u).refusalReason(), std::nullopt);
  JobRequest pinned = streamRequest(std::nullopt);
  pinned.language = Language{"en"};
  EXPECT_NE(pinned.refusalReason(), std::nullopt);
  JobRequest keyless = streamRequest(std::nullopt);
  keyless.clientJobKey.clear();
  EXPECT_NE(keyless.refusalReason(), std::nullopt);
}

TEST(JobState, CasesAndReadingRules) {
  const std::vector<std::pair<JobState, std::string>> cases = {
      {{JobState::Queued{}}, R"({"queued":{}})"},       {{JobState::Running{}}, R"({"running":{}})"},
      {{JobState::Preempted{}}, R"({"preempted":{}})"}, {{JobState::Paused{}}, R"({"paused":{}})"},
      {{JobState::WaitingForAudio{}}, R"({"waitingForAudio":{}})"},
      {{JobState::Finished{}}, R"({"finished":{}})"},   {{JobState::Failed{"disk full"}}, R"({"failed":{"message":"disk full"}})"},
      {{JobState::Cancelled{}}, R"({"cancelled":{}})"},
  };
  for (const auto& [state, text] : cases) expectRoundTrip(state, text);
  EXPECT_EQ(read<JobState>(R"({"queued":{"since":3}})"), JobState{JobState::Queued{}});
  EXPECT_EQ(readError<JobState>(R"({"failed":{}})").kind, DecodeError::Kind::keyNotFound);
  EXPECT_NE(JobState{JobState::Failed{"a"}}, JobState{JobState::Failed{"b"}});
  EXPECT_NE(JobState{JobState::Cancelled{}}, JobState{JobState::Finished{}});
}

JobSnapshot firstSnapshot() {
  return {kJob, "key-1", {JobState::Queued{}}, 0, std::nullopt, MediaTime::zero(), MediaTime::samples(0),
          std::nullopt, streamRequest(std::nullopt)};
}

TEST(JobSnapshot, WireFormsWithAndWithoutOptionals) {
  expectRoundTrip(firstSnapshot(),
                  R"({"audioResumeFrom":{"timescale":16000,"value":0},"clientJobKey":"key-1",)"
                  R"("committedThrough":{"timescale":1,"value":0},"id":)" + kJobJSON +
                      R"(,"request":{"clientJobKey":"key-1","source":{"stream":{"stream":9}},"words":"aligned"},)"
                      R"("state":{"queued":{}},"windowsCommitted":0})");
  JobSnapshot full = firstSnapshot();
  full.windowsTotalEstimate = 4294967295u;
  full.windowsCommitted = 4294967295u;
  full.provenance = JobProvenance{
      {ModelProvenance{ModelProvenance::Role::transcription, "vesk", "Vesk", std::nullopt, "aa", "bb", "bf16", "bf16"},
       ModelProvenance{ModelProvenance::Role::alignment, "align", std::nullopt, "cc", "dd", "ee", "affine 4 g64", "bf16"}},
      "tamsel-file-transcription/qwen3-two-tail/1 sha256:00",
      "Tamsel 1.4 (212)",
      "MLXQwen3 FileTranscription (tamsel-file-transcription/qwen3-two-tail/1) ?"};
  EXPECT_EQ(read<JobSnapshot>(testing::wireText(full)), full);
  EXPECT_EQ(testing::wireText(full.provenance->models[1]),
            R"({"decoderPrecision":"affine 4 g64","encoderPrecision":"bf16","manifestSHA256":"cc","packID":"align",)"
            R"("role":"alignment","vocabularySHA256":"ee","weightsSHA256":"dd"})");

  std::string text = testing::wireText(firstSnapshot());
  text.insert(text.size() - 1, R"(,"provenance":null,"windowsTotalEstimate":null)");
  EXPECT_EQ(read<JobSnapshot>(text), firstSnapshot());
  std::string tooMany = testing::wireText(firstSnapshot());
  tooMany.replace(tooMany.find(R"("windowsCommitted":0)"), 20, R"("windowsCommitted":4294967296)");
  EXPECT_EQ(readError<JobSnapshot>(tooMany).codingPath, "windowsCommitted");
  EXPECT_EQ(readError<ModelProvenance>(R"({"role":"translation","packID":"p","weightsSHA256":"",)"
                                       R"("vocabularySHA256":"","decoderPrecision":"","encoderPrecision":""})")
                .codingPath,
            "role");
}

TEST(WindowResult, WireFormsAndEquality) {
  const WindowResult empty{0, MediaTimeRange(MediaTime::samples(0), MediaTime::samples(480000)), std::nullopt, "", {},
                           {}, {}, WindowAdvance::silentStride};
  expectRoundTrip(empty,
                  R"({"advance":"silentStride","index":0,"range":{"end":{"timescale":16000,"value":480000},)"
                  R"("start":{"timescale":16000,"value":0}},"retimed":[],"text":"","tokens":[],"words":[]})");
  WindowResult full = empty;
  full.index = 4294967295u;
  full.language = Language{"English"};
  full.text = "hi there";
  full.tokens = {-2147483647 - 1, 2147483647};
  full.words = {{18446744073709551615u, "hi", MediaTime(1, 2), MediaTime(3, 4)}};
  full.retimed = {{7, MediaTime::microseconds(10), MediaTime::microseconds(20)}};
  full.advance = WindowAdvance::reachedEnd;
  EXPECT_EQ(read<WindowResult>(testing::wireText(full)), full);
  EXPECT_EQ(testing::wireText(full.words[0]),
            R"({"end":{"timescale":4,"value":3},"index":18446744073709551615,"start":{"timescale":2,"value":1},"text":"hi"})");
  EXPECT_EQ((JobWord{0, "a", MediaTime(1, 2), MediaTime(1, 1)}), (JobWord{0, "a", MediaTime(8000, 16000), MediaTime(1, 1)}));

  std::string text = testing::wireText(full);
  text.replace(text.find("2147483647]"), 10, "2147483648");
  EXPECT_EQ(readError<WindowResult>(text).codingPath, "tokens[1]");
  EXPECT_EQ(readError<WindowResult>(R"({"advance":"done","index":0,"range":{"end":{"timescale":1,"value":0},)"
                                    R"("start":{"timescale":1,"value":0}},"retimed":[],"text":"","tokens":[],"words":[]})")
                .codingPath,
            "advance");
}

}  // namespace
}  // namespace tamsel::protocol
