// Mutation fuzzing of the message readers: random byte flips, cuts and insertions of valid
// messages must never crash, and whatever still reads must write and read back to itself.
#include <random>

#include <gtest/gtest.h>

#include "protocol/envelope/wire.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

const std::vector<std::string> kClientSeeds = {
    R"({"hello":{"_0":{"build":"1.0","kind":"inputMethod","maximumVersion":3,"minimumVersion":1,"name":"Tamsel Input"}}})",
    R"({"captionStart":{"_0":{"count":480000,"engine":"streaming","from":0,"sourceLanguage":"en","stream":5,)"
    R"("streamingSettings":{"player.streaming.pulseSeconds":"0.64"},"targets":["de","fr"],"to":160000}}})",
    R"({"jobStart":{"_0":9,"_1":{"clientJobKey":"k","source":{"stream":{"stream":9,"totalSamples":160000}},"words":"aligned"}}})",
    R"({"jobGet":{"_0":9,"_1":{"rawValue":"0A1B2C3D-0000-4000-8000-000000000001"},"afterWindow":4}})",
    R"({"chooseMod":{"_0":12,"_1":{"id":"older\/slang"}}})",
};

const std::vector<std::string> kServerSeeds = {
    R"({"welcome":{"_0":{"capabilities":["status","input"],"level":"transcription","limits":{"initialAudioCreditBytes":4194304,)"
    R"("maximumFrameBytes":16777216,"maximumStreams":8},"serverBuild":"1","serverName":"Tamsel","version":3}}})",
    R"({"error":{"_0":{"code":"unknownJob","job":{"rawValue":"0A1B2C3D-0000-4000-8000-000000000001"},"message":"m","request":2}}})",
    R"({"status":{"_0":7,"_1":{"dictating":true,"model":{"downloading":{"progress":0.25}},"pack":{"id":"p","details":"d"}}}})",
    R"({"stats":{"_0":8,"_1":{"app":{"os":"Linux","pid":1},"gate":{"backgroundWaited":{"timescale":1000000,"value":3},)"
    R"("busy":false,"interactiveSessions":1,"interactiveWaiting":0},"memory":{"footprintBytes":0,"mlxActiveBytes":0,)"
    R"("mlxCacheBytes":0,"mlxCacheLimitBytes":0,"mlxPeakBytes":0},"model":{"decoderQuant":"4","draftHead":false,)"
    R"("pack":{"id":""},"timingHead":true},"thermalState":"fair"}}})",
    R"({"captionSegment":{"_0":3,"_1":{"cues":[{"end":{"timescale":1000000,"value":9},"lines":["a b"],)"
    R"("lineWords":[[{"end":{"timescale":1000000,"value":9},"joined":false,"start":{"timescale":1000000,"value":1},"text":"a"}]],)"
    R"("start":{"timescale":1000000,"value":1}}],"index":0,"language":"en","range":{"end":{"timescale":16000,"value":16},)"
    R"("start":{"timescale":16000,"value":0}},"stop":"maxTokens","text":"a b","translations":[{"cues":[],"language":"de",)"
    R"("prompt":"official"}],"wordTiming":"aligned","words":[]}}})",
    R"({"captionDone":{"_0":3,"_1":{"batches":1,"decode":{"timescale":1,"value":0},"encoder":{"timescale":1,"value":0},)"
    R"("gateWait":{"timescale":1,"value":0},"prefill":{"timescale":1,"value":0},"routes":[{"prompt":"p","segments":1,)"
    R"("target":"de"}],"segments":0,"speech":{"timescale":1,"value":0},"timing":{"timescale":1,"value":0},)"
    R"("wall":{"timescale":1,"value":5},"wordTiming":"spread"}}})",
    R"({"jobDetail":{"_0":10,"_1":{"audioResumeFrom":{"timescale":16000,"value":0},"clientJobKey":"k",)"
    R"("committedThrough":{"timescale":1,"value":0},"id":{"rawValue":"0A1B2C3D-0000-4000-8000-000000000001"},)"
    R"("request":{"clientJobKey":"k","source":{"path":{"_0":"\/a"}},"words":"none"},"state":{"failed":{"message":"x"}},)"
    R"("windowsCommitted":0},"_2":[{"advance":"reachedEnd","index":0,"range":{"end":{"timescale":16000,"value":16},)"
    R"("start":{"timescale":16000,"value":0}},"retimed":[{"end":{"timescale":2,"value":1},"index":0,)"
    R"("start":{"timescale":2,"value":1}}],"text":"hi","tokens":[1,-2],"words":[{"end":{"timescale":2,"value":1},)"
    R"("index":0,"start":{"timescale":2,"value":1},"text":"hi"}]}]}})",
};

using testing::bytesOf;

std::string mutate(std::string text, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = random() % text.size();
    switch (random() % 4) {
      case 0:
        text[at] = static_cast<char>(text[at] ^ (1 << (random() % 8)));
        break;
      case 1:
        text[at] = static_cast<char>(random() % 256);
        break;
      case 2:
        text.erase(at, 1 + random() % 8);
        break;
      default:
        text.insert(at, 1, "{}[]\":,0-9.e\\"[random() % 13]);
        break;
    }
  }
  return text;
}

template <class Message>
void expectStableIfReadable(const std::expected<Message, DecodeError>& read) {
  if (!read) {
    EXPECT_FALSE(read.error().description().empty());
    return;
  }
  auto frame = Wire::frame(*read);
  ASSERT_TRUE(frame.has_value());  // JSON text holds no non-finite number
  std::expected<Message, DecodeError> again = [&] {
    if constexpr (std::is_same_v<Message, ClientMessage>) {
      return Wire::clientMessage(*frame->messageBytes());
    } else {
      return Wire::serverMessage(*frame->messageBytes());
    }
  }();
  ASSERT_TRUE(again.has_value()) << again.error().description();
  EXPECT_TRUE(*again == *read);
  EXPECT_EQ(Wire::frame(*again)->encoded(), frame->encoded());
}

TEST(ReaderFuzz, MutatedMessagesNeverCrashTheReaders) {
  std::mt19937 random(20261216);
  int readable = 0;
  for (int round = 0; round < 4000; ++round) {
    for (const auto& seed : kClientSeeds) {
      const std::string text = mutate(seed, random);
      const auto read = Wire::clientMessage(bytesOf(text));
      readable += read.has_value();
      expectStableIfReadable(read);
      expectStableIfReadable(Wire::serverMessage(bytesOf(text)));
    }
    for (const auto& seed : kServerSeeds) {
      const std::string text = mutate(seed, random);
      const auto read = Wire::serverMessage(bytesOf(text));
      readable += read.has_value();
      expectStableIfReadable(read);
    }
  }
  // The mutations must reach past the JSON syntax into the records' own checks.
  EXPECT_GT(readable, 100);
  for (const auto& seed : kClientSeeds) EXPECT_TRUE(Wire::clientMessage(bytesOf(seed)).has_value()) << seed;
  for (const auto& seed : kServerSeeds) EXPECT_TRUE(Wire::serverMessage(bytesOf(seed)).has_value()) << seed;
}

}  // namespace
}  // namespace tamsel::protocol
