#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mx/mx.h"

namespace tamsel::mx {
namespace {

std::string temp_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("mx_st_" + std::to_string(::getpid()) + "_" + name)).string();
}

void write_raw(const std::string& path, const std::string& header, size_t data_bytes, int64_t length_override = -1) {
  std::ofstream f(path, std::ios::binary);
  uint64_t n = length_override >= 0 ? uint64_t(length_override) : header.size();
  for (int i = 0; i < 8; ++i) f.put(static_cast<char>((n >> (8 * i)) & 0xff));
  f << header;
  for (size_t i = 0; i < data_bytes; ++i) f.put(0);
}

TEST(Safetensors, RoundTripWithMetadataAndEveryType) {
  std::string path = temp_path("round.safetensors");
  std::unordered_map<std::string, array> arrays = {
      {"w", astype(reshape(arange(12, float32), {3, 4}), bfloat16)},
      {"codes", array({1, 2, 3}, uint8)},
      {"f", array({1.5f, -2.0f})},
      {"i", array({-1, 7}, int32)},
      {"h", astype(array({0.25f}), float16)},
      {"empty", zeros({0, 3})},
      {"t", transpose(reshape(arange(6, float32), {2, 3}))},
  };
  save_safetensors(path, arrays, {{"format", "tamsel-test/1"}});
  auto [loaded, meta] = load_safetensors(path);
  EXPECT_EQ(meta.at("format"), "tamsel-test/1");
  ASSERT_EQ(loaded.size(), arrays.size());
  for (auto& [name, a] : arrays) {
    const array& b = loaded.at(name);
    EXPECT_EQ(b.dtype(), a.dtype()) << name;
    EXPECT_EQ(b.shape(), a.shape()) << name;
    EXPECT_TRUE(array_equal(a, b).item<bool>()) << name;
  }
  std::remove(path.c_str());
}

TEST(Safetensors, AlignedTensorsAreViewsOfTheMapping) {
  std::string path = temp_path("mapped.safetensors");
  save_safetensors(path, {{"a", ones({1024})}});
  size_t active = get_active_memory();
  auto [loaded, meta] = load_safetensors(path);
  EXPECT_TRUE(meta.empty());
  EXPECT_EQ(get_active_memory(), active);  // nothing copied
  EXPECT_EQ(sum(loaded.at("a")).item<float>(), 1024.0f);
  // Writing through assign copies first: the mapping is read-only.
  array a = loaded.at("a");
  assign(a, {Index(int64_t(0))}, array(5.0f));
  EXPECT_EQ(a[0].item<float>(), 5.0f);
  EXPECT_EQ(loaded.at("a")[0].item<float>(), 1.0f);
  std::remove(path.c_str());
}

TEST(Safetensors, MalformedFilesAreErrors) {
  std::string path = temp_path("bad.safetensors");
  auto expect_error = [&](const std::string& needle) {
    try {
      load_safetensors(path);
      ADD_FAILURE() << "no error for " << needle;
    } catch (const Error& e) {
      EXPECT_NE(e.description().find(needle), std::string::npos) << e.description();
    }
  };
  write_raw(path, "{}", 0, 1000);
  expect_error("header length 1000");
  write_raw(path, "{\"a\":{\"dtype\":\"F32\",\"shape\":[2],\"data_offsets\":[0,8]}}", 4);
  expect_error("a spans [0, 8)");
  write_raw(path, "{\"a\":{\"dtype\":\"Q4\",\"shape\":[1],\"data_offsets\":[0,1]}}", 1);
  expect_error("unknown dtype Q4");
  write_raw(path, "{\"a\":{\"dtype\":\"F32\",\"shape\":[4294967296,4294967296],\"data_offsets\":[0,8]}}", 8);
  expect_error("malformed shape");
  write_raw(path, "{\"a\":{\"dtype\":\"F32\",\"shape\":[2147483647,2147483647,2147483647],\"data_offsets\":[0,8]}}", 8);
  expect_error("overflows");
  write_raw(path, "{\"a\":{\"dtype\":\"F32\",\"shape\":[1],\"data_offsets\":[18446744073709551615,4]}}", 8);
  expect_error("spans");
  write_raw(path, "[1,2]", 0);
  expect_error("not a JSON object");
  write_raw(path, "{\"a\":", 0);
  expect_error("not valid JSON");
  write_raw(path, "{\"__metadata__\":{\"k\":1}}", 0);
  expect_error("not a string");
  {
    std::ofstream f(path, std::ios::binary);
    f << "abc";
  }
  expect_error("too short");
  std::remove(path.c_str());
  expect_error("cannot open");
}

}  // namespace
}  // namespace tamsel::mx
