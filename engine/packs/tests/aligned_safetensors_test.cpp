#include "engine/packs/aligned_safetensors.h"

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

// An 8-byte little-endian length followed by `body` (which may be shorter or longer than the length).
std::string file(uint64_t length, const std::string& body) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((length >> (8 * i)) & 0xff);
  return bytes + body;
}
std::string file(const std::string& json) { return file(json.size(), json); }

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(AlignedSafetensorsHeaderTest, ReadsTheHeaderObjectOnly) {
  platform::testing::TempFolder dir("aligned-header");
  const std::string json =
      R"({"__metadata__":{"bits":"8","mode":"affine"},"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  // Padding spaces inside the length (the aligned layout), then data bytes that are not JSON.
  write(dir.path() / "a.safetensors", file(json.size() + 6, json + "      ") + std::string("\x01\x02\x03\x04\xff", 5));
  const auto header = AlignedSafetensors::header(dir.path() / "a.safetensors");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->size(), 2u);
  EXPECT_EQ(header->at("__metadata__").at("bits"), "8");
  EXPECT_EQ(header->at("w").at("shape"), nlohmann::json::array({2}));

  write(dir.path() / "empty.safetensors", file("{}"));
  const auto empty = AlignedSafetensors::header(dir.path() / "empty.safetensors");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(AlignedSafetensorsHeaderTest, RefusesWhatItCannotRead) {
  platform::testing::TempFolder dir("aligned-header");
  const std::string object = R"({"a":1})";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"seven bytes", std::string(7, '\0')},
      {"length 100,000,000", file(100'000'000, object)},
      {"length 2^64 - 1", file(UINT64_MAX, object)},
      {"length past the end of the file", file(object.size() + 1, object)},
      {"length 99,999,999 in a small file", file(99'999'999, object)},
      {"array", file("[1,2]")},
      {"string", file(R"("{}")")},
      {"number", file("7")},
      {"null", file("null")},
      {"not JSON", file("{\"a\":")},
      {"trailing garbage inside the length", file(R"({"a":1}x)")},
      {"invalid UTF-8 in a string", file("{\"\xff\":1}")},
      {"zero length", file(0, object)},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "x.safetensors";
    write(path, c.bytes);
    EXPECT_FALSE(AlignedSafetensors::header(path)) << c.name;
  }
  EXPECT_FALSE(AlignedSafetensors::header(dir.path() / "missing.safetensors"));
  EXPECT_FALSE(AlignedSafetensors::header(dir.path()));  // a folder
  // A FIFO with no writer would block a plain open: it is refused at once.
  const auto fifo = dir.path() / "fifo.safetensors";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(AlignedSafetensors::header(fifo));
}

}  // namespace
}  // namespace tamsel::engine
