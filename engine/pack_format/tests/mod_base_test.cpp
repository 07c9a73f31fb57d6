#include "engine/pack_format/mod_base.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/build_paths.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

namespace fs = std::filesystem;

// A file of the 8-byte little-endian length `length` followed by `body`.
fs::path rawFile(const fs::path& path, uint64_t length, const std::string& body) {
  std::ofstream out(path, std::ios::binary);
  for (int i = 0; i < 8; ++i) out.put(static_cast<char>((length >> (8 * i)) & 0xff));
  out << body;
  return path;
}
fs::path headerFile(const fs::path& path, const std::string& json) { return rawFile(path, json.size(), json); }

// An adapter of two small tensors written by the numpy helper of tools/testing, with this metadata.
fs::path numpyAdapter(const fs::path& path, const nlohmann::json& metadata) {
  const std::string script =
      "import json, sys; sys.path.insert(0, sys.argv[1]); import numpy as np; "
      "from safetensors_file import write_safetensors; "
      "write_safetensors(sys.argv[2], {'layers.0.q_proj.A': np.ones((2, 4), np.float32), "
      "'layers.0.q_proj.B': np.zeros((4, 2), np.float16)}, json.loads(sys.argv[3]) or None)";
  platform::testing::runCommand(std::string(TAMSEL_PYTHON) + " -c \"" + script + "\" " + platform::testing::sourcePath("tools/testing") + " '" + path.string() + "' '" + metadata.dump() + "'");
  return path;
}

// The base, or the text of the mods' own error (any other error is named as such).
std::string outcome(const std::expected<ModBase, ModBaseReadError>& base) {
  if (base) return "base " + base->description();
  const auto* error = std::get_if<ModBaseError>(&base.error());
  if (!error) return "another error: " + description(base.error());
  return (error->kind == ModBaseError::Kind::malformed ? "malformed: " : "refused: ") + error->text;
}

const std::string digest(64, 'a');
const std::string upperDigest = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

TEST(ModBaseTest, AdaptersWrittenByNumpyDeclareTheirBaseOrGetVesk) {
  platform::testing::TempFolder folder("mod-base");
  const auto declared = ModBase::of(numpyAdapter(
      folder.path() / "declared.safetensors", {{"tamsel_base_pack", "mlx-q4"}, {"tamsel_base_weights_sha256", upperDigest}}));
  ASSERT_TRUE(declared.has_value()) << description(declared.error());
  EXPECT_EQ(*declared, ModBase::make("mlx-q4", upperDigest, ModBase::Source::declared));
  EXPECT_EQ(declared->weightsSHA256, "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  EXPECT_EQ(declared->description(), "mlx-q4@abcdef012345 (declared)");

  EXPECT_EQ(ModBase::of(numpyAdapter(folder.path() / "other.safetensors", {{"format", "pt"}})), ModBase::vesk());
  EXPECT_EQ(ModBase::of(numpyAdapter(folder.path() / "bare.safetensors", nlohmann::json::object())), ModBase::vesk());
  EXPECT_EQ(ModBase::vesk().pack, "mlx-q8-enc8");
  EXPECT_EQ(ModBase::vesk().source, ModBase::Source::assumedVesk);
  EXPECT_TRUE(ModBase::isSHA256(*ModBase::vesk().weightsSHA256));
  EXPECT_EQ(ModBase::vesk().description(), "mlx-q8-enc8@" + ModBase::vesk().weightsSHA256->substr(0, 12) + " (assumedVesk)");

  // A mod folder stands for its "adapter.safetensors"; without one it is made for the Vesk pack.
  const fs::path mod = folder.path() / "fr-en";
  fs::create_directories(mod);
  EXPECT_EQ(ModBase::of(mod), ModBase::vesk());
  numpyAdapter(mod / "adapter.safetensors", {{"tamsel_base_pack", "mlx-q4"}, {"tamsel_base_weights_sha256", digest}});
  EXPECT_EQ(ModBase::of(mod), ModBase::make("mlx-q4", digest, ModBase::Source::declared));
}

TEST(ModBaseTest, EveryUnusableHeaderOrBaseHasItsOwnText) {
  platform::testing::TempFolder folder("mod-base");
  const auto meta = [](std::string pack, std::string digest) {
    nlohmann::json object = nlohmann::json::object();
    if (!pack.empty()) object["tamsel_base_pack"] = pack;
    if (!digest.empty()) object["tamsel_base_weights_sha256"] = digest;
    return object;
  };
  const std::string oneKey = ": declares one of tamsel_base_pack / tamsel_base_weights_sha256 without the other";
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path&)> write;
    std::string expected;  // "<path>" stands for the file's path
  };
  const std::vector<Case> cases = {
      {"digest in capitals", [&](auto& p) { return numpyAdapter(p, meta("p", upperDigest)); },
       "base p@abcdef012345 (declared)"},
      {"digest of 63", [&](auto& p) { return numpyAdapter(p, meta("p", digest.substr(1))); },
       "malformed: <path>: tamsel_base_weights_sha256 " + digest.substr(1) + " is not a SHA-256"},
      {"digest of 65", [&](auto& p) { return numpyAdapter(p, meta("p", digest + "a")); },
       "malformed: <path>: tamsel_base_weights_sha256 " + digest + "a is not a SHA-256"},
      {"digest with a g", [&](auto& p) { return numpyAdapter(p, meta("p", digest.substr(1) + "g")); },
       "malformed: <path>: tamsel_base_weights_sha256 " + digest.substr(1) + "g is not a SHA-256"},
      {"pack only", [&](auto& p) { return numpyAdapter(p, meta("p", "")); }, "malformed: <path>" + oneKey},
      {"digest only", [&](auto& p) { return numpyAdapter(p, meta("", digest)); }, "malformed: <path>" + oneKey},
      {"a numeric metadata value",
       [&](auto& p) { return headerFile(p, R"({"__metadata__":{"tamsel_base_pack":"mlx-q4","n":1}})"); },
       "base " + ModBase::vesk().description()},
      {"metadata not an object", [&](auto& p) { return headerFile(p, R"({"__metadata__":"x"})"); },
       "base " + ModBase::vesk().description()},
      {"5 bytes", [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "12345"; return p; },
       "malformed: <path>: shorter than a safetensors header"},
      {"header length 0", [&](auto& p) { return rawFile(p, 0, "{}"); }, "malformed: <path>: not a safetensors header"},
      {"header length 104,857,600", [&](auto& p) { return rawFile(p, 104'857'600, "{}"); },
       "malformed: <path>: not a safetensors header"},
      {"a length the file does not back", [&](auto& p) { return rawFile(p, 100, "{}"); },
       "malformed: <path>: not a safetensors header"},
      {"a JSON array", [&](auto& p) { return headerFile(p, "[1, 2]"); }, "malformed: <path>: not a safetensors header"},
      {"a JSON syntax error", [&](auto& p) { return headerFile(p, "{\"a\":"); },
       "another error: read JSON: [json.exception.parse_error.101] *"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path file = cases[i].write(folder.path() / ("case" + std::to_string(i) + ".safetensors"));
    std::string expected = cases[i].expected;
    if (const auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, file.string());
    // A trailing "*" leaves the rest to the JSON parser's own words.
    if (expected.ends_with('*'))
      EXPECT_TRUE(outcome(ModBase::of(file)).starts_with(expected.substr(0, expected.size() - 1))) << outcome(ModBase::of(file));
    else
      EXPECT_EQ(outcome(ModBase::of(file)), expected);
  }

  // The file system's error reaches the caller as it is.
  auto missing = ModBase::of(folder.path() / "missing.safetensors");
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(std::holds_alternative<platform::FileError>(missing.error()));
  EXPECT_EQ(std::get<platform::FileError>(missing.error()).code, std::errc::no_such_file_or_directory);
}

// Mods allow headers up to 100 MiB, beyond the 100,000,000 bytes that pack weights allow.
TEST(ModBaseTest, AHeaderOfAHundredMillionBytesStillReads) {
  platform::testing::TempFolder folder("mod-base");
  const std::string json = R"({"__metadata__":{"tamsel_base_pack":"p","tamsel_base_weights_sha256":")" + digest + "\"}}";
  const fs::path file = rawFile(folder.path() / "wide.safetensors", 100'000'000, json + std::string(100'000'000 - json.size(), ' '));
  EXPECT_EQ(outcome(ModBase::of(file)), "base p@aaaaaaaaaaaa (declared)");
}

TEST(ModBaseTest, ARegistryEntrysBase) {
  const std::set<std::string, std::less<>> speechPacks{"mlx-q4", "mlx-q8"};
  struct Case {
    std::optional<std::string> base, digest;
    ModBase expected;
  };
  const auto registry = [](std::string pack, std::optional<std::string> digest) {
    return ModBase::make(std::move(pack), std::move(digest), ModBase::Source::registry);
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ModBase::vesk()},
      {std::nullopt, digest, ModBase::vesk()},
      {"mlx-q4", std::nullopt, registry("mlx-q4", std::nullopt)},
      {"elsewhere", std::nullopt, ModBase::vesk()},  // not a speech pack of the registry, no digest
      {"elsewhere", upperDigest, registry("elsewhere", upperDigest)},
      {"mlx-q4", "not-a-digest", registry("mlx-q4", std::nullopt)},
      {"elsewhere", digest + "0", registry("elsewhere", std::nullopt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base.value_or("(none)") + " " + c.digest.value_or("(none)"));
    EXPECT_EQ(ModBase::of(c.base, c.digest, speechPacks), c.expected);
  }
}

}  // namespace
}  // namespace tamsel::engine
