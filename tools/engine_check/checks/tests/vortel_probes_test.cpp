// The recognition probes on a narrow random-weight pack of the real vocabulary size (the prompts' ids
// are fixed) with a byte-level token map: the lines each writes and the files they refuse.
#include "tools/engine_check/checks/vortel_probes.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/offline/tests/tiny_offline.h"
#include "engine/packs/loading/test_architectures.h"
#include "engine/packs/loading/testing/tiny_pack.h"
#include "tools/engine_check/checks/tests/report_lines.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine::VortelChecks {
namespace {

namespace fs = std::filesystem;

using testing::lines;

// One second of a 16-bit mono tone at `rate`.
void writeTone(const fs::path& path, int rate) {
  fs::create_directories(path.parent_path());
  std::vector<int16_t> samples(static_cast<size_t>(rate));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(double(i) * 0.06));
  const auto dataBytes = uint32_t(samples.size() * 2);
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out << "RIFF";
  u32(36 + dataBytes);
  out << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(uint32_t(rate));
  u32(uint32_t(rate) * 2);
  u16(2);
  u16(16);
  out << "data";
  u32(dataBytes);
  out.write(reinterpret_cast<const char*>(samples.data()), dataBytes);
}

// The log-probabilities of a "top" line's candidates, in order.
std::vector<double> candidateScores(const std::string& line) {
  std::vector<double> scores;
  const std::regex candidate(R"((-?[0-9]+\.[0-9]+|-?inf|nan)(?: \||$))");
  for (auto it = std::sregex_iterator(line.begin(), line.end(), candidate); it != std::sregex_iterator(); ++it)
    scores.push_back(std::stod((*it)[1]));
  return scores;
}

class VortelProbes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TempFolder("vortel-probes");
    MLXPack::testing::addArchitecture("tamsel-test-probe",
                                      {engine::testing::tinyDecoderConfig(), AudioEncoderConfig{128, 64, 4, 1, 128, 16, 64, 50, 800}});
    packs::testing::writeTinyPack(pack(), {.architecture = "tamsel-test-probe"});
    engine::testing::writeByteTokenMap(pack());
    writeTone(folder_->path() / "clips" / "tone.wav", 16000);
    writeTone(folder_->path() / "clips" / "narrow.wav", 8000);
  }
  static void TearDownTestSuite() { delete folder_; }
  void TearDown() override {
    MLXPack::vortelExecution = MLXPack::VortelExecution::expanded;
    MLXPack::vortelExecutionForced = false;
    for (const char* name : {"VORTEL_PROMPT", "VORTEL_LANGUAGE", "VORTEL_WINDOW"}) unsetenv(name);
  }
  static fs::path pack() { return folder_->path() / "probe-pack"; }
  static fs::path clip(const char* name) { return folder_->path() / "clips" / name; }
  static inline platform::testing::TempFolder* folder_ = nullptr;
};

TEST_F(VortelProbes, TranscribeWritesOneSortedRecordPerFile) {
  auto report = transcribe(pack(), MLXPack::VortelExecution::expanded, {clip("tone.wav"), clip("tone.wav")});
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto l = lines(*report);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_NE(l[0].find(R"("wav":")" + std::regex_replace(clip("tone.wav").string(), std::regex("/"), "\\/") + "\""),
            std::string::npos)
      << l[0];
  const auto record = nlohmann::json::parse(l[0]);
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"decodeSeconds", "decodeSteps", "encoderSeconds", "execution", "forced", "header",
                                            "language", "prefillSeconds", "prompt", "seconds", "stop", "text", "tokens",
                                            "wav", "window"}));
  EXPECT_EQ(record["wav"], clip("tone.wav").string());
  EXPECT_EQ(record["execution"], "expanded");
  EXPECT_EQ(record["prompt"], "official");
  EXPECT_TRUE(record["forced"].is_null());
  EXPECT_TRUE(record["window"].is_null());
  EXPECT_DOUBLE_EQ(record["seconds"].get<double>(), 1.0);
  EXPECT_TRUE(record["stop"] == "eos" || record["stop"] == "maxTokens" || record["stop"] == "repetition") << record["stop"];
  EXPECT_GT(record["encoderSeconds"].get<double>(), 0);

  setenv("VORTEL_PROMPT", "noSystem", 1);
  setenv("VORTEL_LANGUAGE", "English", 1);
  setenv("VORTEL_WINDOW", "26", 1);
  report = transcribe(pack(), MLXPack::VortelExecution::expanded, {clip("tone.wav")});
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto forced = nlohmann::json::parse(*report);
  EXPECT_EQ(forced["prompt"], "noSystem");
  EXPECT_EQ(forced["forced"], "English");
  EXPECT_EQ(forced["language"], "English");
  EXPECT_EQ(forced["window"], 26);
  setenv("VORTEL_WINDOW", "26 rows", 1);  // no integer: no window
  setenv("VORTEL_PROMPT", "plain", 1);    // no style: the recogniser's own
  report = transcribe(pack(), MLXPack::VortelExecution::expanded, {clip("tone.wav")});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(nlohmann::json::parse(*report)["window"].is_null());
  EXPECT_EQ(nlohmann::json::parse(*report)["prompt"], "official");

  EXPECT_EQ(transcribe(pack(), MLXPack::VortelExecution::expanded, {clip("narrow.wav")}).error(),
            clip("narrow.wav").string() + ": 8000 Hz, not 16 kHz");
  EXPECT_FALSE(transcribe(pack(), MLXPack::VortelExecution::expanded, {clip("missing.wav")}).has_value());
}

TEST_F(VortelProbes, HeaderProbeListsTheBestCandidatesAndTheWatchedTokens) {
  const auto report = headerProbe(pack(), {clip("tone.wav")}, "English");
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto l = lines(*report);
  ASSERT_EQ(l.size(), 5u) << *report;
  EXPECT_EQ(l[0], "clips (1.0 s)");
  for (const auto& [index, label] : {std::pair{1, "  after the audio: top "}, {3, "  after language English: top "}}) {
    ASSERT_TRUE(l[size_t(index)].starts_with(label)) << l[size_t(index)];
    const auto scores = candidateScores(l[size_t(index)]);
    ASSERT_EQ(scores.size(), 8u) << l[size_t(index)];
    EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend())) << l[size_t(index)];
    EXPECT_TRUE(std::regex_match(l[size_t(index) + 1],
                                 std::regex(R"(    <asr_text> -[0-9.]+, <\|im_end\|> -[0-9.]+, <\|endoftext\|> -[0-9.]+)")))
        << l[size_t(index) + 1];
  }
  EXPECT_EQ(headerProbe(pack(), {clip("tone.wav")}, "Klingon").error(), "Klingon cannot be forced (its name is not one Qwen3 token)");
  EXPECT_EQ(headerProbe(pack(), {clip("narrow.wav")}, "English").error(), clip("narrow.wav").string() + ": 8000 Hz");
}

TEST_F(VortelProbes, NextTokenFollowsEachPrefixAndScoresTheWatchedWords) {
  const auto report = nextToken(pack(), std::nullopt, clip("tone.wav"), "English", {"", "Hi"}, {"Hi", ""});
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto l = lines(*report);
  ASSERT_EQ(l.size(), 5u) << *report;
  EXPECT_EQ(l[0], "probe-pack execution pack default; audio 1.0 s");
  EXPECT_TRUE(l[1].starts_with("  after \"\" (0 tokens): top ")) << l[1];
  EXPECT_TRUE(l[3].starts_with("  after \"Hi\" (2 tokens): top ")) << l[3];  // one byte a token
  EXPECT_EQ(candidateScores(l[3]).size(), 8u);
  EXPECT_TRUE(std::regex_match(l[4], std::regex(R"(    "Hi" \[[0-9]+\] -[0-9.]+, "" \[-1\] nan)"))) << l[4];
  const auto packed = nextToken(pack(), MLXPack::VortelExecution::packed, clip("tone.wav"), "English", {"Hi"}, {});
  ASSERT_TRUE(packed.has_value()) << packed.error();
  EXPECT_TRUE(packed->starts_with("probe-pack execution packed; audio 1.0 s\n")) << *packed;
}

TEST_F(VortelProbes, PulseProbeDecodesGreedilyAfterTheTaskPrefix) {
  const auto report = pulseProbe(pack(), std::nullopt, clip("tone.wav"), clip("tone.wav"), "earlier words", {" English\n"},
                                 {"", "Hi"}, true);
  ASSERT_TRUE(report.has_value()) << report.error();
  const auto l = lines(*report);
  ASSERT_GE(l.size(), 1u);
  EXPECT_TRUE(std::regex_match(l[0], std::regex("probe-pack execution pack default; audio 1\\.000 s, [0-9]+ rows; history [0-9]+ rows; "
                                                "task prefix [0-9]+ tokens; script bias on")))
      << l[0];
  const std::regex step(R"(   step [0-9]+: [0-9]+ ".*" -?[0-9.]+ \| [0-9]+ ".*" -?[0-9.]+)");
  size_t i = 1;
  for (const auto& [prefix, header] : {std::pair{"", R"(== prefix "" (0 tokens: []))"}, {"Hi", R"(== prefix "Hi" (2 tokens: [)"}}) {
    ASSERT_LT(i + 3, l.size()) << *report;
    EXPECT_TRUE(l[i].starts_with(header)) << l[i];
    EXPECT_TRUE(l[i + 1].starts_with(std::string("   output: \"") + prefix)) << l[i + 1];
    EXPECT_TRUE(l[i + 2].starts_with("   tokens: [")) << l[i + 2];
    i += 3;
    size_t steps = 0;
    for (; i < l.size() && l[i].starts_with("   step "); ++i, ++steps) EXPECT_TRUE(std::regex_match(l[i], step)) << l[i];
    EXPECT_GE(steps, 1u);
    EXPECT_LE(steps, 96u);
  }
  EXPECT_EQ(i, l.size());
  const auto plain = pulseProbe(pack(), std::nullopt, clip("tone.wav"), std::nullopt, std::nullopt, {}, {"Hi"}, true);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_NE(plain->find("; history off; "), std::string::npos);
  EXPECT_NE(plain->find("; script bias off"), std::string::npos);  // no language to allow
  EXPECT_EQ(pulseProbe(pack(), std::nullopt, clip("tone.wav"), std::nullopt, std::nullopt, {"english", "Elvish"}, {""}, false).error(),
            R"(unknown language in ["english", "Elvish"])");
  EXPECT_EQ(pulseProbe(pack(), std::nullopt, clip("tone.wav"), clip("narrow.wav"), std::nullopt, {}, {""}, false).error(),
            clip("narrow.wav").string() + ": 8000 Hz");
}

}  // namespace
}  // namespace tamsel::engine::VortelChecks
