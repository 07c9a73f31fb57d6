#include "engine/pack_format/aligned_safetensors.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/pack_format/testing/failure_text.h"
#include "mx/mx.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/run_command.h"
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

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string reference() { return std::string(TAMSEL_PYTHON) + " " + platform::testing::sourcePath("engine/pack_format/tests/aligned_reference.py"); }

// Regions of this process mapping `file` or files under it; a failed load must leave none. Only these count:
// the pool's threads map and unmap their own heaps at any moment.
size_t mappingsOf(const std::filesystem::path& file) {
  std::ifstream in("/proc/self/maps");
  size_t lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.find(file.string()) != std::string::npos;
  return lines;
}

using packs::testing::failureOf;

TEST(AlignedSafetensorsWriteTest, LaysTensorsOnBoundariesThatAnIndependentReaderAccepts) {
  platform::testing::TempFolder dir("aligned-write");
  std::unordered_map<std::string, mx::array> arrays{
      {"b.second", mx::array({1.0f, -2.5f, 3.25f}, {3})},
      {"a/first", mx::astype(mx::arange(0, 5000, 1), mx::int32)},  // 20000 bytes: the next one starts at 32768
      {"c.empty", mx::zeros({0, 3}, mx::float16)},
      {"d.u8", mx::astype(mx::array({1, 2, 255}, {3}), mx::uint8)},
      {"e.bf16", mx::astype(mx::array({0.5f, -1.0f}, {2}), mx::bfloat16)},
      {"f.i64", mx::astype(mx::array({-5, 9}, {2}), mx::int64)},
  };
  const std::unordered_map<std::string, std::string> metadata{{"format", "tamsel-mlx-pack/1"}, {"path", "a/b"}};
  const auto path = dir.path() / "w.safetensors";
  ASSERT_TRUE(AlignedSafetensors::write(arrays, metadata, path));

  nlohmann::json expected{{"metadata", metadata}, {"tensors", nlohmann::json::object()}};
  for (const auto& [name, array] : arrays)
    expected["tensors"][name] = {{"dtype", *AlignedSafetensors::tag(array.dtype())},
                                 {"shape", array.shape()},
                                 {"values", mx::astype(array, mx::float32).to_vector<float>()}};
  std::ofstream(dir.path() / "expected.json") << expected.dump();
  platform::testing::runCommand(reference() + " check " + path.string() + " " + (dir.path() / "expected.json").string());

  // Our loader reads it back: every array over the mapping, the empty one a fresh zero array.
  const auto loaded = AlignedSafetensors::load(path);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  EXPECT_EQ(loaded->metadata, metadata);
  ASSERT_EQ(loaded->arrays.size(), arrays.size());
  for (const auto& [name, array] : arrays) {
    const auto& got = loaded->arrays.at(name);
    EXPECT_EQ(got.dtype(), array.dtype()) << name;
    EXPECT_EQ(got.shape(), array.shape()) << name;
    EXPECT_EQ(mx::astype(got, mx::float32).to_vector<float>(), mx::astype(array, mx::float32).to_vector<float>()) << name;
  }
  EXPECT_EQ(loaded->arrays.at("c.empty").size(), 0u);
}

TEST(AlignedSafetensorsWriteTest, EmptyFileIsBracesAndSpaces) {
  platform::testing::TempFolder dir("aligned-write");
  const auto path = dir.path() / "empty.safetensors";
  ASSERT_TRUE(AlignedSafetensors::write({}, {}, path));
  const auto bytes = readAll(path);
  ASSERT_EQ(bytes.size(), 16384u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\xf8\x3f\0\0\0\0\0\0", 8));  // 16376
  EXPECT_EQ(bytes.substr(8), "{}" + std::string(16374, ' '));
  const auto loaded = AlignedSafetensors::load(path);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  EXPECT_TRUE(loaded->arrays.empty());
  EXPECT_TRUE(loaded->metadata.empty());
}

TEST(AlignedSafetensorsWriteTest, RefusesTypesWithoutATagBeforeCreatingTheFile) {
  platform::testing::TempFolder dir("aligned-write");
  const auto path = dir.path() / "f64.safetensors";
  const auto written = AlignedSafetensors::write({{"x", mx::astype(mx::array({1.0f}, {1}), mx::float64)}}, {}, path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, AlignedSafetensors::Failure::Kind::dtype);
  EXPECT_EQ(written.error().description(), "x: float64 has no safetensors tag");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(AlignedSafetensorsLoadTest, LoadsFilesWrittenByAnIndependentWriter) {
  platform::testing::TempFolder dir("aligned-load");
  const auto path = dir.path() / "python.safetensors";
  platform::testing::runCommand(reference() + " write " + path.string());
  const auto loaded = AlignedSafetensors::load(path);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  EXPECT_EQ(loaded->metadata, (std::unordered_map<std::string, std::string>{{"format", "python"}, {"note", "a/b"}}));
  EXPECT_EQ(loaded->arrays.at("a/f32").to_vector<float>(), (std::vector<float>{0, 0.25, 0.5, 0.75, 1, 1.25}));
  EXPECT_EQ(loaded->arrays.at("b.i64").to_vector<int64_t>(), (std::vector<int64_t>{-(int64_t(1) << 40), 7}));
  EXPECT_EQ(loaded->arrays.at("c.u16").to_vector<int32_t>().at(4999), 4999);
  EXPECT_EQ(loaded->arrays.at("d.bool").to_vector<int32_t>(), (std::vector<int32_t>{1, 0, 1}));
  EXPECT_EQ(loaded->arrays.at("e.empty").shape(), (mx::Shape{0, 4}));
  EXPECT_EQ(loaded->arrays.at("f.f16").to_vector<float>(), (std::vector<float>{1.5f, -2.25f}));
}

TEST(AlignedSafetensorsLoadTest, ArraysLieInsideTheMappingAndKeepItAlive) {
  platform::testing::TempFolder dir("aligned-load");
  const auto path = dir.path() / "w.safetensors";
  ASSERT_TRUE(AlignedSafetensors::write({{"a", mx::ones({4096}, mx::float32)}, {"b", mx::ones({7}, mx::int8)}}, {}, path));
  auto mapping = AlignedSafetensors::Mapping::file(path);
  ASSERT_TRUE(mapping) << failureOf(mapping);
  const auto* base = (*mapping)->base();
  const auto size = (*mapping)->size();
  auto loaded = AlignedSafetensors::load(*mapping, path);
  ASSERT_TRUE(loaded);
  EXPECT_GT(mappingsOf(path), 0u);  // what the refusal tests' leak check looks for
  mapping->reset();
  for (const auto& [name, array] : loaded->arrays) {
    const auto* data = static_cast<const std::uint8_t*>(array.raw_data());
    EXPECT_TRUE(data >= base && data + array.nbytes() <= base + size) << name;
    EXPECT_EQ((data - base) % AlignedSafetensors::alignment, 0) << name;
  }
  // The last array alone keeps the view: its values still read after the mapping and the file went.
  std::filesystem::remove(path);
  EXPECT_EQ(mx::sum(loaded->arrays.at("a")).item<float>(), 4096.0f);
}

// A file whose header is `json` padded to the first 16 KiB boundary, then `data` bytes.
std::string alignedFile(const std::string& json, size_t data = 0) {
  std::string padded = json + std::string(16376 - json.size(), ' ');
  return file(padded) + std::string(data, '\0');
}

TEST(AlignedSafetensorsLoadTest, RefusesMalformedFilesWithTheirTexts) {
  platform::testing::TempFolder dir("aligned-bad");
  const auto path = dir.path() / "bad.safetensors";
  const std::string p = path.string();
  const auto entry = [](const std::string& dtype, const std::string& shape, const std::string& offsets) {
    return R"({"w":{"dtype":")" + dtype + R"(","shape":)" + shape + R"(,"data_offsets":)" + offsets + "}}";
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;  // after the path
  } cases[] = {
      {"negative begin on a boundary", alignedFile(entry("F32", "[4]", "[-16384,-16368]"), 16384),
       ": w spans [-16384, -16368], shape [4] F32"},
      {"begin after end", alignedFile(entry("F32", "[4]", "[16384,16368]"), 32768), ": w spans [16384, 16368], shape [4] F32"},
      {"negative dimension", alignedFile(entry("F32", "[-4]", "[0,16]"), 16), ": w spans [0, 16], shape [-4] F32"},
      {"dimension past 32 bits", alignedFile(entry("U8", "[4294967296]", "[0,16]"), 16), ": w spans [0, 16], shape [4294967296] U8"},
      {"overflowing product", alignedFile(entry("F32", "[2147483647,2147483647,2147483647]", "[0,16]"), 16),
       ": w spans [0, 16], shape [2147483647, 2147483647, 2147483647] F32"},
      {"offset past 64 bits", alignedFile(entry("F32", "[4]", "[0,18446744073709551615]"), 16),
       ": w spans [0, 18446744073709551615], shape [4] F32"},
      {"length not the shape's", alignedFile(entry("F32", "[4]", "[0,12]"), 16), ": w spans [0, 12], shape [4] F32"},
      {"data past the end", alignedFile(entry("F32", "[4]", "[0,16]"), 15), ": w spans [0, 16], shape [4] F32"},
      {"unknown tag", alignedFile(entry("F64", "[2]", "[0,16]"), 16), ": w has dtype F64"},
      {"misaligned begin", alignedFile(entry("F32", "[4]", "[100,116]"), 200), ": w at data offset 100"},
      {"missing offsets", alignedFile(R"({"w":{"dtype":"F32","shape":[4]}})"), ": malformed entry w"},
      {"three offsets", alignedFile(entry("F32", "[4]", "[0,16,32]"), 32), ": malformed entry w"},
      {"fractional dimension", alignedFile(entry("F32", "[1.5]", "[0,16]"), 16), ": malformed entry w"},
      {"entry not an object", alignedFile(R"({"w":7})"), ": malformed entry w"},
      {"header not an object", alignedFile("[1,2]"), ": header is not a JSON object"},
      {"header length past the file", file(1'000'000, "{}") + std::string(16374, ' '), ": header length 1000000 of a 16384-byte file"},
      {"header length past the limit", file(100'000'001, "{}"), ": header length 100000001 of a 10-byte file"},
      {"header length past 63 bits", file(UINT64_MAX, "{}"), ": header length 18446744073709551615 of a 10-byte file"},
      {"data section off a boundary", file(R"({"w":1})"), ": data section at 15, not a multiple of 16384"},
  };
  for (const auto& c : cases) {
    write(path, c.bytes);
    {
      const auto loaded = AlignedSafetensors::load(path);
      EXPECT_EQ(failureOf(loaded), p + c.message) << c.name;
    }
    EXPECT_EQ(mappingsOf(path), 0u) << c.name;
  }
  write(path, std::string(8, '\0'));
  EXPECT_EQ(failureOf(AlignedSafetensors::load(path)), p + ": too short");
  EXPECT_EQ(failureOf(AlignedSafetensors::load(dir.path() / "missing")),
            "open " + (dir.path() / "missing").string() + ": No such file or directory");
  // Metadata that is not all strings loads as none.
  write(path, alignedFile(R"({"__metadata__":{"a":"x","b":1}})"));
  const auto loaded = AlignedSafetensors::load(path);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  EXPECT_TRUE(loaded->metadata.empty());
}

class ChunkMappingTest : public ::testing::Test {
 protected:
  // A file of 5 × 16 KiB + 100 bytes cut with split(1) at 32 KiB and named with sha256sum(1).
  void SetUp() override {
    file = dir.path() / "w.safetensors";
    ASSERT_TRUE(AlignedSafetensors::write({{"a", mx::astype(mx::arange(0, 16384, 1), mx::int32)},
                                           {"b", mx::astype(mx::arange(0, 100, 1), mx::uint8)}},
                                          {{"k", "v"}}, file));
    size = static_cast<int64_t>(std::filesystem::file_size(file));
    ASSERT_EQ(size, 5 * 16384 + 100);
    std::filesystem::create_directory(dir.path() / "store");
    platform::testing::runCommand("cd " + dir.path().string() + "/store && split -b 32768 -d ../w.safetensors piece. && " +
                                  "for f in piece.*; do mv $f $(sha256sum $f | cut -c1-64); done && ls -1 > ../names");
    for (int64_t offset = 0; offset < size; offset += 32768) {
      const auto length = std::min<int64_t>(32768, size - offset);
      const auto bytes = readAll(file).substr(size_t(offset), size_t(length));
      // Find the chunk by content: split's order is the file's order.
      for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "store"))
        if (readAll(entry.path()) == bytes) pieces.push_back({entry.path(), offset, length});
    }
    ASSERT_EQ(pieces.size(), 3u);
  }

  platform::testing::TempFolder dir{"aligned-chunks"};
  std::filesystem::path file;
  int64_t size = 0;
  std::vector<AlignedSafetensors::ChunkPiece> pieces;
};

TEST_F(ChunkMappingTest, ViewEqualsTheFileAndLoadsZeroCopy) {
  auto mapping = AlignedSafetensors::Mapping::chunks(pieces, size);
  ASSERT_TRUE(mapping) << failureOf(mapping);
  EXPECT_EQ((*mapping)->size(), size);
  EXPECT_EQ((*mapping)->reserved(), 6 * 16384);
  const auto view = dir.path() / "view";
  std::ofstream(view, std::ios::binary).write(reinterpret_cast<const char*>((*mapping)->base()), size);
  platform::testing::runCommand("cmp " + file.string() + " " + view.string());

  const auto loaded = AlignedSafetensors::load(*mapping, file);
  ASSERT_TRUE(loaded) << failureOf(loaded);
  for (const auto& [name, array] : loaded->arrays) {
    const auto* data = static_cast<const std::uint8_t*>(array.raw_data());
    EXPECT_TRUE(data >= (*mapping)->base() && data + array.nbytes() <= (*mapping)->base() + size) << name;
  }
  EXPECT_EQ(loaded->arrays.at("a").to_vector<int32_t>().at(16383), 16383);
  EXPECT_EQ(loaded->arrays.at("b").to_vector<int32_t>().at(99), 99);
}

TEST_F(ChunkMappingTest, RefusesHolesOverlapsAndWrongSizesLeavingNothingMapped) {
  const auto name = [&](size_t i) { return pieces[i].url.filename().string(); };
  auto hole = pieces;
  hole.erase(hole.begin() + 1);
  auto overlap = pieces;
  overlap[1].offset = 16384;
  auto offBoundary = pieces;
  offBoundary[1].offset = 32769;
  auto empty = pieces;
  empty.insert(empty.begin() + 1, {pieces[1].url, 32768, 0});
  auto short_ = pieces;
  short_.pop_back();
  auto wrongLength = pieces;
  wrongLength[2].length = 50;
  auto pastTheEnd = pieces;
  pastTheEnd[2].length = 40000;
  auto missing = pieces;
  missing[0].url = dir.path() / "store" / "absent";
  struct Case {
    const char* name;
    std::vector<AlignedSafetensors::ChunkPiece> pieces;
    int64_t size;
    std::string message;
  } cases[] = {
      {"hole", hole, size, name(2) + ": chunk at 65536, expected 32768 on a 16 KiB boundary"},
      {"overlap", overlap, size, name(1) + ": chunk at 16384, expected 32768 on a 16 KiB boundary"},
      {"off a boundary", offBoundary, size, name(1) + ": chunk at 32769, expected 32768 on a 16 KiB boundary"},
      {"empty piece", empty, size, name(1) + ": chunk at 32768, expected 32768 on a 16 KiB boundary"},
      {"short of the size", short_, size, "chunks cover 65536 of 82020 bytes"},
      {"wrong length", wrongLength, size, pieces[2].url.string() + ": not 50 bytes"},
      {"past the size", pastTheEnd, size, "chunks cover 65536 + 40000 of 82020 bytes"},
      {"missing chunk", missing, size, "open " + missing[0].url.string() + ": No such file or directory"},
      {"size below 9", pieces, 8, "reserve 8 bytes: Invalid argument"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureOf(AlignedSafetensors::Mapping::chunks(c.pieces, c.size)), c.message) << c.name;
    EXPECT_EQ(mappingsOf(dir.path()), 0u) << c.name;
  }
}

TEST_F(ChunkMappingTest, HeaderReadsAcrossChunks) {
  std::vector<std::filesystem::path> files;
  for (const auto& piece : pieces) files.push_back(piece.url);
  const auto header = AlignedSafetensors::header(files);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->at("__metadata__").at("k"), "v");
  EXPECT_EQ(header->size(), 3u);
}

}  // namespace
}  // namespace tamsel::engine
