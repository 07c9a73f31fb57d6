#include "ime-model/punctuation/punct_edges_model.h"

#include <gtest/gtest.h>

#include "ime-model/punctuation/safe_tensors.h"
#include "ime-model/punctuation/tests/punct_edges_fixture.h"
#include "platform/os/installation_layout.h"
#include "platform/os/json.h"
#include "platform/testing/build_paths.h"

namespace tamsel::ime_model {
namespace {

using namespace testing;
using Task = PunctEdgesModel::Task;
using Error = PunctEdgesLoadError;

// Runs the torch reference script into directory; true when it succeeded.
bool writeReferenceResources(const std::filesystem::path& directory, int seed) {
  const std::string command = std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("ime-model/punctuation/tests/punct_edges_reference.py") + " '" + directory.string() + "' " +
                              std::to_string(seed);
  return std::system(command.c_str()) == 0;
}

// One folder written by the torch reference for the whole suite.
class PunctEdgesReference : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_.emplace("punct-edges-reference");
    ASSERT_TRUE(writeReferenceResources(folder_->path(), 5)) << "the torch reference script failed";
  }
  static void TearDownTestSuite() { folder_.reset(); }
  static const std::filesystem::path& directory() { return folder_->path(); }

 private:
  static inline std::optional<platform::testing::TempFolder> folder_;
};

TEST_F(PunctEdgesReference, MatchesTheTorchModel) {
  auto start = PunctEdgesModel::load(directory(), Task::start);
  auto end = PunctEdgesModel::load(directory(), Task::end);
  ASSERT_TRUE(start) << start.error().description();
  ASSERT_TRUE(end) << end.error().description();
  EXPECT_EQ((*start)->classes(), (std::vector<std::string>{"fold", "keep"}));
  EXPECT_EQ((*end)->classes(), (std::vector<std::string>{"none", ".", "?", "!"}));
  const auto reference = platform::parseJSON(readFile(directory() / "reference.json"));
  ASSERT_TRUE(reference);
  ASSERT_FALSE(reference->empty());
  for (const auto& entry : *reference) {
    const auto left = entry["left"].get<std::string>(), right = entry["right"].get<std::string>();
    const auto ids = (*start)->encode(left, right);
    EXPECT_EQ(std::vector<std::int32_t>(ids.begin(), ids.end()), entry["ids"].get<std::vector<std::int32_t>>()) << left;
    for (const auto& [model, task] : {std::pair{*start, "start"}, std::pair{*end, "end"}}) {
      const auto expected = entry[task].get<std::vector<double>>();
      const auto actual = model->probabilities(left, right);
      ASSERT_EQ(actual.size(), expected.size());
      for (std::size_t i = 0; i < actual.size(); ++i) {
        // Against float64: a probability moves by at most a quarter of its logit's error; thirteen float32
        // sums in a row of up to 512 unit-sized terms, each some √512 ulps off: 1e-5 is 170 ulps of 1.
        EXPECT_NEAR(actual[i], expected[i], 1e-5)
            << task << " class " << i << " for '" << left << "' | '" << right << "'";
      }
    }
  }
}

TEST_F(PunctEdgesReference, EncodesScalarsAroundTheBoundary) {
  auto model = PunctEdgesModel::load(directory(), Task::start);
  ASSERT_TRUE(model);
  const auto& vocab = (*model)->vocab();
  auto empty = (*model)->encode("", "");
  for (int i = 0; i < PunctEdgesModel::seq; ++i) EXPECT_EQ(empty[i], i == 64 ? 2 : 0);
  EXPECT_EQ((*model)->probabilities("", "").size(), 2u);

  const auto long_ = (*model)->encode(std::string(36, 'b') + std::string(64, 'a'), std::string(48, 'c') + "zzzz");
  for (int i = 0; i < 64; ++i) EXPECT_EQ(long_[i], vocab.at(U'a'));
  for (int i = 65; i < 113; ++i) EXPECT_EQ(long_[i], vocab.at(U'c'));

  // Decomposed é is two scalars; a scalar outside the vocabulary is 1; no case folding.
  const auto decomposed = (*model)->encode("e\u0301", "\U0001F600\u00E9");
  EXPECT_EQ(decomposed[62], vocab.at(U'e'));
  EXPECT_EQ(decomposed[63], vocab.at(U'\u0301'));
  EXPECT_EQ(decomposed[65], 1);
  EXPECT_EQ(decomposed[66], vocab.at(U'\u00E9'));
  EXPECT_NE((*model)->encode("A", "")[63], vocab.at(U'a'));
}

TEST_F(PunctEdgesReference, LookupFindsTheFolderInTheFirstRootThatHoldsIt) {
  platform::testing::TempFolder roots("punct-edges-roots");
  const auto first = roots.path() / "first", second = roots.path() / "second", third = roots.path() / "third";
  const std::string bundle(PunctEdgesModel::bundleName);
  EXPECT_EQ(PunctEdgesModel::bundledDirectory({first, second, third}), std::nullopt);
  // A flat folder counts only with its config.json; a bundle's Resources entry counts as it is.
  std::filesystem::create_directories(first / bundle / "punct-edges");
  writeFile(third / bundle / "punct-edges" / "config.json", "{}");
  EXPECT_EQ(PunctEdgesModel::bundledDirectory({first, second, third}), third / bundle / "punct-edges");
  std::filesystem::create_directories(second / bundle / "Resources" / "punct-edges");
  EXPECT_EQ(PunctEdgesModel::bundledDirectory({first, second, third}), second / bundle / "Resources" / "punct-edges");

  const auto candidates = PunctEdgesModel::candidateRoots();
  const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  std::vector<std::filesystem::path> expected = platform::shareFolders(program);
  expected.insert(expected.end(), {program, program.parent_path()});
  EXPECT_EQ(candidates, expected);
}

// A copy of the reference folder that a test may spoil.
class PunctEdgesRefusals : public PunctEdgesReference {
 protected:
  void SetUp() override {
    std::filesystem::copy(directory(), copy_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  }

  void mendConfig(const std::function<void(nlohmann::json&)>& mend) {
    auto config = nlohmann::json::parse(readFile(copy_ / "config.json"));
    mend(config);
    writeFile(copy_ / "config.json", config.dump());
  }
  // Rewrites the start weights' header, keeping the data area.
  void mendHeader(const std::function<void(nlohmann::json&)>& mend,
                  const std::string& file = "punct-edges-start.safetensors") {
    const std::string bytes = readFile(copy_ / file);
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(bytes[i]);
    auto header = nlohmann::json::parse(bytes.substr(8, length));
    mend(header);
    const std::string text = header.dump();
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((text.size() >> (8 * i)) & 0xFF);
    writeFile(copy_ / file, out + text + bytes.substr(8 + length));
  }
  Error failure(Task task = Task::start) {
    auto model = PunctEdgesModel::load(copy_, task);
    EXPECT_FALSE(model);
    return model ? Error{} : model.error();
  }

  platform::testing::TempFolder copyFolder_{"punct-edges-bad"};
  std::filesystem::path copy_ = copyFolder_.path();
};

TEST_F(PunctEdgesRefusals, Configuration) {
  const auto malformedConfig = Error::malformed("config.json");
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> mend;
    Error expected;
  };
  const Case cases[] = {
      {"left 63", [](nlohmann::json& c) { c["left"] = 63; }, malformedConfig},
      {"left as a float", [](nlohmann::json& c) { c["left"] = 64.0; }, malformedConfig},
      {"schema one character off", [](nlohmann::json& c) { c["schema"] = "tamsel-punct-edges/2"; }, malformedConfig},
      {"no vocab", [](nlohmann::json& c) { c.erase("vocab"); }, malformedConfig},
      {"vocab id not a number", [](nlohmann::json& c) { c["vocab"]["a"] = "3"; }, malformedConfig},
      {"no start classes", [](nlohmann::json& c) { c.erase("start_classes"); }, malformedConfig},
      {"a class that is not a string",
       [](nlohmann::json& c) {
         c["start_classes"] = {"keep", 1};
       },
       malformedConfig},
      {"two-scalar key", [](nlohmann::json& c) { c["vocab"]["ab"] = 3; }, Error::malformed("vocab key \"ab\"")},
      {"key with a quotation mark", [](nlohmann::json& c) { c["vocab"]["\"\\"] = 3; },
       Error::malformed("vocab key \"\\\"\\\\\"")},
      {"id past the table", [](nlohmann::json& c) { c["vocab"]["a"] = c["vocab"].size() + 3; },
       Error::malformed("vocab id of \"a\" outside 3 … V + 2")},
      {"reserved id", [](nlohmann::json& c) { c["vocab"]["a"] = 2; },
       Error::malformed("vocab id of \"a\" outside 3 … V + 2")},
      {"id beyond 32 bits", [](nlohmann::json& c) { c["vocab"]["a"] = 1ULL << 40; },
       Error::malformed("vocab id of \"a\" outside 3 … V + 2")},
  };
  const std::string original = readFile(copy_ / "config.json");
  for (const auto& c : cases) {
    writeFile(copy_ / "config.json", original);
    mendConfig(c.mend);
    EXPECT_EQ(failure(), c.expected) << c.what;
  }
  writeFile(copy_ / "config.json", original);
  mendConfig([](nlohmann::json& c) { c.erase("start_classes"); });
  EXPECT_TRUE(PunctEdgesModel::load(copy_, Task::end));  // the end model never reads the start classes

  writeFile(copy_ / "config.json", "[1, 2]");
  EXPECT_EQ(failure(), malformedConfig);
  writeFile(copy_ / "config.json", "{\"schema\": ");
  EXPECT_EQ(failure().kind, Error::Kind::json);
  std::filesystem::remove(copy_ / "config.json");
  EXPECT_EQ(failure(), Error::missing("config.json"));
  EXPECT_EQ(failure().description(), "punct-edges: missing config.json");
}

TEST_F(PunctEdgesRefusals, WeightsFile) {
  const std::string name = "punct-edges-start.safetensors";
  const std::string original = readFile(copy_ / name);
  writeFile(copy_ / name, original.substr(0, 4));
  EXPECT_EQ(failure(), Error::missing(name));
  writeFile(copy_ / name, std::string(8, '\0') + "{}");
  EXPECT_EQ(failure(), Error::malformed(name));  // header length 0
  writeFile(copy_ / name, std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) + "{}");
  EXPECT_EQ(failure(), Error::malformed(name));  // negative as a signed length
  writeFile(copy_ / name, std::string("\x40\x00\x00\x00\x00\x00\x00\x00", 8) + "{}");
  EXPECT_EQ(failure(), Error::malformed(name));  // beyond the end of the file
  writeFile(copy_ / name, std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8) + "[]");
  EXPECT_EQ(failure(), Error::malformed(name));  // not an object
  writeFile(copy_ / name, std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8) + "{x");
  EXPECT_EQ(failure().kind, Error::Kind::json);
  std::filesystem::remove(copy_ / name);
  EXPECT_EQ(failure(), Error::missing(name));
  EXPECT_EQ(failure().description(), "punct-edges: missing punct-edges-start.safetensors");
}

TEST_F(PunctEdgesRefusals, Tensors) {
  const std::string start = "punct-edges-start.safetensors: ";
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> mend;
    std::string detail;
  };
  const Case cases[] = {
      {"32-bit floats", [](nlohmann::json& h) { h["inp.weight"]["dtype"] = "F32"; }, start + "inp.weight"},
      {"rank 2 for rank 3",
       [](nlohmann::json& h) {
         h["inp.weight"]["shape"] = {128, 64};
       },
       start + "inp.weight"},
      {"absent", [](nlohmann::json& h) { h.erase("blocks.2.conv.weight"); }, start + "blocks.2.conv.weight"},
      {"three offsets", [](nlohmann::json& h) { h["pos"]["data_offsets"].push_back(0); }, start + "pos"},
      {"offsets as text", [](nlohmann::json& h) { h["pos"]["data_offsets"][0] = "0"; }, start + "pos"},
      {"wrong length",
       [](nlohmann::json& h) { h["pos"]["data_offsets"][1] = h["pos"]["data_offsets"][1].get<std::int64_t>() - 2; },
       start + "pos offsets"},
      {"negative begin",
       [](nlohmann::json& h) {
         auto& o = h["pos"]["data_offsets"];
         o = {-2, o[1].get<std::int64_t>() - o[0].get<std::int64_t>() - 2};
       },
       start + "pos offsets"},
      {"begin after end",
       [](nlohmann::json& h) {
         h["pos"]["data_offsets"] = {200, 100};
       },
       start + "pos offsets"},
      {"past the data area",
       [](nlohmann::json& h) {
         h["norm.bias"]["data_offsets"] = {1ULL << 40, (1ULL << 40) + 256};
       },
       start + "norm.bias offsets"},
      {"end that wraps the file size around",
       [](nlohmann::json& h) {
         const auto end = std::numeric_limits<std::uint64_t>::max() - 10;
         h["norm.bias"]["data_offsets"] = {end - 256, end};
       },
       start + "norm.bias offsets"},
  };
  const std::string original = readFile(copy_ / "punct-edges-start.safetensors");
  for (const auto& c : cases) {
    writeFile(copy_ / "punct-edges-start.safetensors", original);
    mendHeader(c.mend);
    EXPECT_EQ(failure(), Error::malformed(c.detail)) << c.what;
  }
}

TEST(PunctEdgesModel, EmptyClassListLoadsAndGivesNoProbabilities) {
  platform::testing::TempFolder directory("punct-edges-empty");
  writeBiasOnlyResources(directory.path(), {}, {}, {"none"}, {0.0f});
  auto model = PunctEdgesModel::load(directory.path(), Task::start);
  ASSERT_TRUE(model) << model.error().description();
  EXPECT_TRUE((*model)->probabilities("left", "right").empty());
}

}  // namespace
}  // namespace tamsel::ime_model
