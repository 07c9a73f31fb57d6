// The golden-vector tooling on tiny towers: a dictation over an espeak-ng phrase recorded with the real
// recorder, every decoder capture replayed and verified bit for bit, the layer trace of one capture
// checked stage by stage against torch, its MLP stages exported, the rotary calibration and the weights.
#include "engine/checks/golden_vectors.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/checks/rewind_golden_state.h"
#include "engine/streaming/golden_decoder_replay.h"
#include "engine/streaming/tests/tiny_service.h"
#include "mx/io/safetensors.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

using Arrays = std::unordered_map<std::string, mx::array>;

Arrays arraysOf(const fs::path& file) { return mx::load_safetensors(file.string(), mx::Device{mx::Device::cpu}).first; }

std::vector<std::string> filesIn(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(prefix)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

class GoldenVectorsTest : public testing::TinyServiceSuite {
 protected:
  static void SetUpTestSuite() {
    TinyServiceSuite::SetUpTestSuite();
    captures_ = new fs::path(folder_->path() / "captures");
    recordDictation(*captures_);
  }
  static void TearDownTestSuite() {
    delete captures_;
    TinyServiceSuite::TearDownTestSuite();
  }

  // One dictation of a spoken phrase on the replay's ring, recorded; its state is kept before it closes.
  static void recordDictation(const fs::path& dir) {
    auto recorder = RewindGoldenRecorder::make(dir).value();
    service_->setGoldenRecorder(recorder);
    // Encoder passes are captured under the baseline policy only.
    const EncoderStreamPolicy policyBefore = service_->rewindEncoderPolicy;
    service_->rewindEncoderPolicy = EncoderStreamPolicy::rewindBaseline();
    RewindDecodePolicy policy = RewindDecodePolicy::rewindDefault();
    policy.textSlots = GoldenDecoderReplay::layout.textSlots;
    const auto id =
        service_->createPrimedSession({.decodePolicy = policy, .language = ASRLanguage::fromName("English")}).value();
    const std::vector<float> phrase = testing::spokenPhrase(folder_->path(), "seven golden vectors");
    for (size_t at = 0; at < phrase.size(); at += 4000)
      ASSERT_TRUE(service_->append(id, std::span(phrase).subspan(at, std::min<size_t>(4000, phrase.size() - at)), 16000)
                      .has_value());
    ASSERT_TRUE(service_->finish(id).has_value());
    state_ = new RewindGoldenState(goldenState(*service_, id).value());
    service_->remove(id);
    service_->setGoldenRecorder(nullptr);
    service_->rewindEncoderPolicy = policyBefore;
    ASSERT_TRUE(recorder->check().has_value()) << recorder->check().error().description();
  }

  static fs::path textCapture() {
    const auto names = filesIn(*captures_, "decoder-");
    const auto found = std::ranges::find_if(names, [](const std::string& n) { return n.ends_with("text-one.safetensors"); });
    EXPECT_NE(found, names.end());
    return *captures_ / *found;
  }

  static inline fs::path* captures_ = nullptr;
  static inline RewindGoldenState* state_ = nullptr;
};

TEST_F(GoldenVectorsTest, RecordedCapturesVerifyBitForBit) {
  const auto decoders = filesIn(*captures_, "decoder-");
  EXPECT_GE(decoders.size(), 3u);
  EXPECT_FALSE(filesIn(*captures_, "encoder-0000").empty());
  EXPECT_FALSE(filesIn(*captures_, "pulse-").empty());
  EXPECT_EQ(filesIn(*captures_, "frontend"), std::vector<std::string>{"frontend.safetensors"});
  const auto verified = verifyGoldenDecoderVectors(*service_, *captures_);
  ASSERT_TRUE(verified.has_value()) << verified.error().description();
  EXPECT_EQ(*verified, int64_t(decoders.size()));

  // The state's cursors are the session's: tokens written as pulses committed them.
  const auto pulses = filesIn(*captures_, "pulse-");
  const auto lastPulse = arraysOf(*captures_ / pulses.back());
  EXPECT_EQ(lastPulse.at("pulse").to_vector<int32_t>()[0], std::stoi(pulses.back().substr(6, 4)));
  EXPECT_EQ(state_->vadState, "active");
  EXPECT_GT(state_->melEncoded, 0);
  EXPECT_EQ(RewindGoldenState::decode(state_->json()).value(), *state_);

  // Non-decoder files only, or nothing: 0.
  platform::testing::TempFolder other("golden-others");
  EXPECT_EQ(verifyGoldenDecoderVectors(*service_, other.path()).value(), 0);
  fs::copy_file(*captures_ / "frontend.safetensors", other.path() / "frontend.safetensors");
  std::ofstream(other.path() / "decoder-notes.txt") << "not a capture";
  EXPECT_EQ(verifyGoldenDecoderVectors(*service_, other.path()).value(), 0);

  // One byte of one after-state flipped (the lowest bit of its first element: one step of its type): that
  // capture fails, named with the step as residual. A clean copy sorts first and passes.
  const fs::path capture = textCapture();
  Arrays arrays = arraysOf(capture);
  const mx::array keys = mx::contiguous(arrays.at("after_keys_0"));
  auto* bytes = new std::vector<uint8_t>(static_cast<const uint8_t*>(keys.raw_data()),
                                         static_cast<const uint8_t*>(keys.raw_data()) + keys.nbytes());
  (*bytes)[0] ^= 1;
  const mx::array flipped(bytes->data(), keys.shape(), keys.dtype(),
                          [bytes](void*) { delete bytes; });
  const float step = std::abs(mx::astype(flipped, mx::float32).to_vector<float>()[0] -
                              mx::astype(keys, mx::float32).to_vector<float>()[0]);
  ASSERT_GT(step, 0.0f);
  arrays.insert_or_assign("after_keys_0", flipped);
  fs::copy_file(capture, other.path() / "decoder-0000-copy.safetensors");
  mx::save_safetensors((other.path() / capture.filename()).string(), arrays);
  const auto failed = verifyGoldenDecoderVectors(*service_, other.path());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().domain, "RewindGoldenReplay");
  EXPECT_EQ(failed.error().code, 1);
  EXPECT_EQ(failed.error().description(), capture.filename().string() + ": after_keys_0 residual " +
                                              GoldenDecoderReplay::floatText(step));
}

}  // namespace
}  // namespace tamsel::engine
