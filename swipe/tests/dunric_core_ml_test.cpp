// The classifier runner over a verified installation whose model folder torch wrote: the logits
// equal torch's, the contract table, the input checks; and the whole path from a trace to words.
#include "platform/testing/build_paths.h"
#include "swipe/dunric_core_ml.h"

#include <gtest/gtest.h>

#include "platform/testing/float_file.h"
#include "platform/testing/run_command.h"
#include "swipe/tests/installation_fixture.h"

namespace tamsel::swipe {
namespace {

using testing::Container;
constexpr int kRows = 7;

bool invalidModel(const DunricInstallation::Error& error) {
  return std::holds_alternative<DunricInstallation::Failure>(error) &&
         std::get<DunricInstallation::Failure>(error) == DunricInstallation::Failure::invalidModel;
}  // the vocabulary's 3 reserved rows, 2 English, 2 French

class DunricCoreMLTest : public ::testing::Test {
 protected:
  DunricCoreMLTest() {
    const std::string vocabulary = R"({"words":["the","le","de"],"logp_en":[-1,null,-2],"logp_fr":[null,-1,-3]})";
    testing::writeFile(container.dir() / "vocab.json", vocabulary);
    std::vector<TracePoint> trace;
    for (int i = 0; i < 30; ++i)
      trace.push_back({40 + 9.0f * static_cast<float>(i), 60 + 2.0f * static_cast<float>(i % 5), 0.01 * i});
    input = DunricFeatures::prepare(trace, 402, false).value();
    std::vector<float> values = input.feats;
    values.insert(values.end(), input.glob.begin(), input.glob.end());
    platform::testing::writeFloats(container.root() / "input.f32", values);
    const std::vector<std::string> context = {"The"};
    rows = DunricVocabulary::fromData({reinterpret_cast<const std::uint8_t*>(vocabulary.data()), vocabulary.size()})
               .value()
               .contextRows(context, 0);
    std::ofstream(container.root() / "ctx.i32", std::ios::binary)
        .write(reinterpret_cast<const char*>(rows.data()), sizeof rows);
    platform::testing::runCommand(
        std::string(TAMSEL_PYTHON) + " '" + platform::testing::sourcePath("swipe/tests/dunric_model_reference.py") + "' '" +
        (container.dir() / "model.mlmodelc").string() + "' 7 6 4 '" + (container.root() / "input.f32").string() +
        "' '" + (container.root() / "ctx.i32").string() + "' '" + (container.root() / "torch.f32").string() + "'");
  }
  // Re-lists the folder's files with their digests and opens the runner.
  std::expected<std::shared_ptr<const DunricCoreML>, DunricInstallation::Error> load() {
    container.files = {container.artifact(std::string(Container::kModel) + "/model.json"),
                       container.artifact(std::string(Container::kModel) + "/weights.safetensors")};
    container.vocab = container.artifact(std::string(Container::kPrefix) + "vocab.json");
    container.writePointer();
    const auto installation = DunricInstallation::open(container.root());
    if (!installation) return std::unexpected(installation.error());
    return DunricCoreML::open(*installation);
  }
  void editModel(const std::function<void(nlohmann::json&)>& edit) {
    const auto path = container.dir() / "model.mlmodelc/model.json";
    nlohmann::json j = nlohmann::json::parse(std::ifstream(path));
    edit(j);
    testing::writeFile(path, j.dump());
  }

  Container container;
  DunricFeatures::Input input;
  std::array<std::int32_t, 3> rows{};
};

TEST_F(DunricCoreMLTest, LogitsEqualTorchAndRankTheWords) {
  const auto runner = load();
  ASSERT_TRUE(runner) << runner.error().index();
  EXPECT_EQ((*runner)->id(), "m1");
  const auto logits = (*runner)->logits(input, std::vector<std::string>{"The"});
  ASSERT_TRUE(logits);
  const auto expected = platform::testing::readFloats(container.root() / "torch.f32");
  ASSERT_EQ(logits->size(), static_cast<std::size_t>(kRows));
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRows));
  for (int r = 0; r < kRows; ++r) EXPECT_NEAR((*logits)[r], expected[r], 1e-4) << r;
  // The words it proposes, through the vocabulary.
  const auto words = (*runner)->vocabulary().candidates(*logits, 0, 5, [](std::string_view) { return 0; });
  ASSERT_TRUE(words);
  EXPECT_EQ(words->size(), 2u);

  // An input of the wrong size or with a NaN never reaches the model.
  auto short_ = input;
  short_.feats.pop_back();
  EXPECT_EQ((*runner)->logits(short_, std::nullopt).error(),
            DunricCoreML::RunError(DunricFeatures::Failure::invalidPath));
  auto nan = input;
  nan.glob[1] = NAN;
  EXPECT_EQ((*runner)->logits(nan, std::nullopt).error(), DunricCoreML::RunError(DunricFeatures::Failure::invalidPath));
  EXPECT_TRUE((*runner)->logits(input, std::nullopt));
}

TEST_F(DunricCoreMLTest, TheContractTable) {
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> edit;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"a fifth input",
       [](auto& j) {
         j["inputs"]["extra"] = {{"shape", {1}}, {"dtype", "int32"}};
       },
       false},
      {"no lang", [](auto& j) { j["inputs"].erase("lang"); }, false},
      {"an int64 lang", [](auto& j) { j["inputs"]["lang"]["dtype"] = "int64"; }, false},
      {"a float16 glob", [](auto& j) { j["inputs"]["glob"]["dtype"] = "float16"; }, false},
      {"output [1, R + 1]",
       [](auto& j) {
         j["outputs"]["logits"]["shape"] = {1, kRows + 1};
       },
       false},
      {"output [R]", [](auto& j) { j["outputs"]["logits"]["shape"] = {kRows}; }, false},
      {"a float16 output", [](auto& j) { j["outputs"]["logits"]["dtype"] = "float16"; }, true},
  };
  const auto reference = platform::testing::readFloats(container.root() / "torch.f32");
  for (const Case& c : cases) {
    const auto path = container.dir() / "model.mlmodelc/model.json";
    const std::string original = [&] {
      std::ifstream in(path);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    editModel(c.edit);
    const auto runner = load();
    if (c.loads) {
      ASSERT_TRUE(runner) << c.name;
      const auto logits = (*runner)->logits(input, std::vector<std::string>{"The"}).value();
      for (int r = 0; r < kRows; ++r) EXPECT_NEAR(logits[r], reference[r], 2e-3 * (1 + std::abs(reference[r]))) << r;
    } else {
      ASSERT_FALSE(runner) << c.name;
      EXPECT_TRUE(invalidModel(runner.error())) << c.name;
    }
    testing::writeFile(path, original);
  }
  // A vocabulary of another row count, every digest right: invalidModel.
  testing::writeFile(container.dir() / "vocab.json", R"({"words":["the"],"logp_en":[-1],"logp_fr":[-1]})");
  const auto mismatched = load();
  ASSERT_FALSE(mismatched);
  EXPECT_TRUE(invalidModel(mismatched.error()));
}

}  // namespace
}  // namespace tamsel::swipe
