#pragma once
// Test support: word packs built from word lists written to a private folder, as a host would build them.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"
#include "swipe/swipe_pack.h"

namespace tamsel::swipe::testing {

inline std::filesystem::path writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// One list per language: the unigram text and, optionally, the bigram text.
struct ListText {
  std::string code;
  std::string unigrams;
  std::optional<std::string> bigrams;
};

class PackLists {
 public:
  PackLists() : folder_("swipe-pack") {}
  const std::filesystem::path& folder() const { return folder_.path(); }

  std::vector<SwipePack::LanguageList> write(const std::vector<ListText>& lists) {
    std::vector<SwipePack::LanguageList> out;
    for (const ListText& list : lists) {
      const auto stem = folder() / (list.code + std::to_string(count_++));
      SwipePack::LanguageList entry{list.code, writeText(stem.string() + ".uni.tsv", list.unigrams), std::nullopt};
      if (list.bigrams) entry.bigrams = writeText(stem.string() + ".bi.tsv", *list.bigrams);
      out.push_back(entry);
    }
    return out;
  }

  std::vector<std::uint8_t> build(const std::vector<ListText>& lists, int words = 1 << 30, int pairs = 1 << 30) {
    auto bytes = SwipePack::build(write(lists), words, pairs);
    EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().description());
    return bytes.value_or(std::vector<std::uint8_t>{});
  }

  SwipePack pack(const std::vector<ListText>& lists, int words = 1 << 30, int pairs = 1 << 30) {
    auto pack = SwipePack::fromData(build(lists, words, pairs));
    EXPECT_TRUE(pack.has_value());
    return std::move(pack.value());
  }

 private:
  platform::testing::TempFolder folder_;
  int count_ = 0;
};

}  // namespace tamsel::swipe::testing
