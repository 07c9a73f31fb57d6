#include "platform/testing/build_paths.h"
#include "swipe/swipe_pack.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "swipe/key_sequence.h"
#include "swipe/tests/pack_fixture.h"
#include "swipe/tsv.h"

namespace tamsel::swipe {
namespace {

using testing::PackLists;

template <class T>
T at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <class T>
void put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// The worked pack: "a" (count 1) and "to" (count 3) from one "en" list, the pair "to a" counted 2.
std::vector<std::uint8_t> workedPack(PackLists& lists) { return lists.build({{"en", "a\t1\nto\t3\n", "to\ta\t2\n"}}); }

TEST(SwipePackFormat, WorkedExampleByteForByte) {
  PackLists lists;
  const auto bytes = workedPack(lists);
  ASSERT_EQ(bytes.size(), 2864u);
  EXPECT_EQ(std::memcmp(bytes.data(), "SWPK", 4), 0);
  const std::uint32_t header[] = {3, 2, 1, 3, 3, 1, 0};  // version, N, P, B, K, languages, reserved
  for (int i = 0; i < 7; ++i) EXPECT_EQ(at<std::uint32_t>(bytes, 4 + 4 * i), header[i]) << "header field " << i;
  const auto u32s = [&](std::size_t offset, std::vector<std::uint32_t> expected) {
    for (std::size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(at<std::uint32_t>(bytes, offset + 4 * i), expected[i]) << offset;
  };
  u32s(32, {0, 1, 3});
  EXPECT_EQ(std::string(bytes.begin() + 48, bytes.begin() + 51), "ato");
  EXPECT_EQ(at<float>(bytes, 56), static_cast<float>(std::log(0.25)));
  EXPECT_EQ(at<float>(bytes, 60), static_cast<float>(std::log(0.75)));
  EXPECT_NEAR(at<float>(bytes, 56), -1.3862944f, 1e-7);
  EXPECT_NEAR(at<float>(bytes, 60), -0.2876821f, 1e-7);
  u32s(64, {0, 1, 3});
  EXPECT_EQ(bytes[80], 0);
  EXPECT_EQ(bytes[81], 19);
  EXPECT_EQ(bytes[82], 14);
  for (int b = 0; b <= 676; ++b) {
    const std::uint32_t expected = b == 0 ? 0 : b <= 508 ? 1 : 2;
    ASSERT_EQ(at<std::uint32_t>(bytes, 88 + 4 * static_cast<std::size_t>(b)), expected) << "bucket start " << b;
  }
  u32s(2800, {0, 1});
  u32s(2808, {0, 2});
  EXPECT_EQ(at<std::uint64_t>(bytes, 2816), 0x100000000u);
  u32s(2824, {2});
  EXPECT_EQ(bytes[2832], 1);
  EXPECT_EQ(bytes[2833], 1);
  const float priors[] = {at<float>(bytes, 56), -30, -30, at<float>(bytes, 60), -30, -30};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(at<float>(bytes, 2840 + 4 * static_cast<std::size_t>(i)), priors[i]);
  // Padding between sections is zero.
  for (std::size_t i = 51; i < 56; ++i) EXPECT_EQ(bytes[i], 0) << i;

  // The same bytes as fuzz/make_seeds.py's independent writer of the format.
  const auto seed = platform::readFileBytes(platform::testing::sourcePath("fuzz/corpus/swipe_pack/worked"), platform::file_limits::table);
  ASSERT_TRUE(seed.has_value());
  EXPECT_EQ(*seed, bytes);

  auto pack = SwipePack::fromData(bytes);
  ASSERT_TRUE(pack.has_value());
  EXPECT_EQ(pack->wordCount(), 2);
  EXPECT_EQ(pack->pairCount(), 1);
  EXPECT_EQ(pack->languages(), 1u);
  EXPECT_EQ(pack->byteCount(), 2864u);
  EXPECT_EQ(pack->word(1), "to");
  EXPECT_EQ(pack->index("to"), 1);
  EXPECT_EQ(pack->index("a"), 0);
  EXPECT_FALSE(pack->index("t"));
  EXPECT_FALSE(pack->index("To"));
  EXPECT_EQ(pack->pairCountOf(1, 0), 2u);
  EXPECT_EQ(pack->pairCountOf(0, 1), 0u);
  EXPECT_EQ(pack->languagePrior(1, 0), priors[3]);
  EXPECT_EQ(pack->languagePrior(1, 2), -30.0f);
  EXPECT_EQ(pack->followingCount(1), 2u);
}

TEST(SwipePackFormat, EmptyPackAndOlderVersions) {
  PackLists lists;
  const auto empty = lists.build({{"en", "", std::nullopt}});
  ASSERT_EQ(empty.size(), 2760u);
  auto pack = SwipePack::fromData(empty);
  ASSERT_TRUE(pack.has_value());
  EXPECT_EQ(pack->wordCount(), 0);
  EXPECT_EQ(pack->pairCount(), 0);
  EXPECT_FALSE(pack->index("a"));
  EXPECT_EQ(pack->pairCountOf(0, 0), 0u);

  // Version 1 ends at the last byte of pairCounts, without padding; version 2 adds wordLangs only.
  auto bytes = workedPack(lists);
  auto v1 = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 2828);
  put<std::uint32_t>(v1, 4, 1);
  auto one = SwipePack::fromData(v1);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->languages(1), 0u);
  EXPECT_EQ(one->languagePrior(1, 0), -30.0f);
  put<std::uint32_t>(v1, 4, 0);  // 0 counts as 1
  EXPECT_TRUE(SwipePack::fromData(v1).has_value());
  auto v2 = std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 2834);
  put<std::uint32_t>(v2, 4, 2);
  auto two = SwipePack::fromData(v2);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->languages(1), 1u);
  EXPECT_EQ(two->languagePrior(1, 0), -30.0f);
  put<std::uint32_t>(bytes, 4, 9);  // above 3 counts as 3
  EXPECT_TRUE(SwipePack::fromData(bytes).has_value());
}

// Packs come from outside: every damaged field is refused with its error at load, or, where the
// damage leaves a consistent pack, every read stays inside the data (the sanitizer lane runs this).
TEST(SwipePackFormat, HostilePacksAreRefusedOrReadSafely) {
  PackLists lists;
  const auto good = workedPack(lists);
  using E = SwipePack::PackError;
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::optional<E> expected;  // none: loads, and reads stay in bounds
  };
  const auto field = [](std::size_t offset, std::int64_t delta) {
    return [=](std::vector<std::uint8_t>& b) {
      put<std::uint32_t>(b, offset, static_cast<std::uint32_t>(at<std::uint32_t>(b, offset) + delta));
    };
  };
  const std::vector<Case> cases = {
      {"31 bytes", [](auto& b) { b.resize(31); }, E::truncated},
      {"magic", [](auto& b) { b[3] = 'L'; }, E::badMagic},
      {"one byte short", [](auto& b) { b.pop_back(); }, E::truncated},
      {"word count + 1", field(8, 1), E::truncated},
      {"word count - 1", field(8, -1), E::corrupt},
      {"word count 2^32 - 1", [](auto& b) { put<std::uint32_t>(b, 8, 0xFFFFFFFFu); }, E::truncated},
      {"pair count + 1", field(12, 1), E::truncated},
      {"pair count - 1", field(12, -1), std::nullopt},
      {"blob size + 1", field(16, 1), E::corrupt},
      {"blob size - 1", field(16, -1), E::corrupt},
      {"key size + 1", field(20, 1), E::corrupt},
      {"key size - 1", field(20, -1), E::corrupt},
      {"blob size 2^32 - 1", [](auto& b) { put<std::uint32_t>(b, 16, 0xFFFFFFFFu); }, E::truncated},
      {"wordOffset[0] + 1", field(32, 1), E::corrupt},
      {"wordOffset[1] past the blob", field(36, 3), E::corrupt},
      {"wordOffset[1] + 1", field(36, 1), std::nullopt},
      {"wordOffset[2] + 1", field(40, 1), E::corrupt},
      {"keyOffset[1] - 1 (empty key sequence)", field(68, -1), E::corrupt},
      {"keyOffset[2] + 1", field(72, 1), E::corrupt},
      {"key code 26", [](auto& b) { b[81] = 26; }, E::corrupt},
      {"endsOffset[0] + 1", field(88, 1), E::corrupt},
      {"endsOffset not monotone", field(88 + 4 * 300, 1), E::corrupt},
      {"endsOffset[676] + 1", field(88 + 4 * 676, 1), E::corrupt},
      {"endsOffset[509] - 1", field(88 + 4 * 509, -1), std::nullopt},
      {"an id at N in ends", field(2804, 1), E::corrupt},
      {"a pair's second id at N", field(2816, 2), E::corrupt},
      {"a pair's first id at N", field(2820, 1), E::corrupt},
  };
  for (const Case& c : cases) {
    auto bytes = good;
    c.damage(bytes);
    auto pack = SwipePack::fromData(bytes);
    if (c.expected) {
      ASSERT_FALSE(pack.has_value()) << c.what;
      EXPECT_EQ(pack.error(), *c.expected) << c.what << ": " << SwipePack::name(pack.error());
      continue;
    }
    ASSERT_TRUE(pack.has_value()) << c.what;
    for (int id = 0; id < pack->wordCount(); ++id) {
      EXPECT_FALSE(pack->word(id).empty() && pack->keys(id).empty()) << c.what;
      for (const auto key : pack->keys(id)) EXPECT_LT(key, 26) << c.what;
      (void)pack->languagePrior(id, 2);
      (void)pack->pairCountOf(static_cast<std::uint32_t>(id), 0);
    }
    for (int bucket = 0; bucket < kBucketCount; ++bucket) {
      for (auto p = pack->bucketBegin(bucket); p < pack->bucketEnd(bucket); ++p) {
        EXPECT_LT(pack->endsAt(p), static_cast<std::uint32_t>(pack->wordCount())) << c.what;
      }
    }
  }
}

TEST(SwipePackFormat, FileReadsAreMappedAndErrorsPassThrough) {
  PackLists lists;
  const auto bytes = workedPack(lists);
  const auto path = lists.folder() / "words.swpk";
  testing::writeText(path, std::string(bytes.begin(), bytes.end()));
  auto pack = SwipePack::contentsOf(path);
  ASSERT_TRUE(pack.has_value());
  EXPECT_EQ(pack->word(0), "a");
  auto missing = SwipePack::contentsOf(lists.folder() / "missing.swpk");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(std::holds_alternative<platform::FileError>(missing.error().error));
  testing::writeText(path, "SWPK");
  auto short_ = SwipePack::contentsOf(path);
  ASSERT_FALSE(short_.has_value());
  EXPECT_EQ(std::get<SwipePack::PackError>(short_.error().error), SwipePack::PackError::truncated);
}

TEST(SwipePackBuilder, PriorsLanguagesAndPairs) {
  PackLists lists;
  auto pack = lists.pack({
      {"en", "Paris\t1\nest\t1\nboth\t2\nzoo\t1\nzebra\t1\n", "Paris\test\t5\nparis\test\t1\n"},
      {"fr", "paris\t3\nboth\t1\nà\t1\nest\t1\n", "paris\test\t4\n"},
      {"de", "haus\t1\n", std::nullopt},
  });
  const auto id = [&](const char* word) { return pack.index(word).value_or(-1); };
  // Byte order: à (C3 A0) after every ASCII word, zoo after zebra; spellings lowercased.
  ASSERT_EQ(pack.wordCount(), 7);
  const char* order[] = {"both", "est", "haus", "paris", "zebra", "zoo", "à"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(pack.word(i), order[i]);
  EXPECT_EQ(pack.languages(), 1u | 2u | 8u);
  // "paris": 1/6 in en, 3/6 in fr: the larger prior, both slots, bits 3.
  EXPECT_EQ(pack.prior(id("paris")), static_cast<float>(std::log(3.0 / 6.0)));
  EXPECT_EQ(pack.languages(id("paris")), 3u);
  EXPECT_EQ(pack.languagePrior(id("paris"), 0), static_cast<float>(std::log(1.0 / 6.0)));
  EXPECT_EQ(pack.languagePrior(id("paris"), 1), static_cast<float>(std::log(3.0 / 6.0)));
  EXPECT_EQ(pack.languagePrior(id("paris"), 2), -30.0f);
  EXPECT_EQ(pack.languages(id("haus")), 8u);
  for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(pack.languagePrior(id("haus"), slot), -30.0f);
  // "Paris est 5" matches no stored spelling; the two "paris est" lines add up.
  EXPECT_EQ(pack.pairCount(), 1);
  EXPECT_EQ(pack.pairCountOf(static_cast<std::uint32_t>(id("paris")), static_cast<std::uint32_t>(id("est"))), 5u);
  EXPECT_EQ(pack.followingCount(id("paris")), 5u);
}

TEST(SwipePackBuilder, LinesThatDoNotParseAreSkippedUncounted) {
  PackLists lists;
  // Skipped and not counted against the cap of 3: a bad count, one field, a count with a carriage
  // return, a blank line. Counted in the total but not typed: "straße". Count 0: never in the pack.
  auto pack = lists.pack({{"en", "one\tx\nsolo\n\nthree\t3\r\nnaïve\t1\nstraße\t2\nnone\t0\nlate\t1\n",
                           "naïve\tnaïve\t7\nnaïve\tnaïve\t8\tx\nnaïve\tnaïve\t\n"}},
                         3, 1);
  ASSERT_EQ(pack.wordCount(), 1);
  EXPECT_EQ(pack.word(0), "naïve");
  EXPECT_EQ(pack.prior(0), static_cast<float>(std::log(1.0 / 3.0)));  // total 1 + 2 + 0
  const auto keys = pack.keys(0);
  EXPECT_EQ(std::vector<std::uint8_t>(keys.begin(), keys.end()), (std::vector<std::uint8_t>{13, 0, 8, 21, 4}));
  EXPECT_EQ(pack.pairCountOf(0, 0), 7u);
  // A zero count with a finite count elsewhere enters with the other list's languages and prior.
  auto both = lists.pack({{"en", "word\t0\nother\t1\n", std::nullopt}, {"fr", "word\t1\n", std::nullopt}});
  ASSERT_TRUE(both.index("word"));
  EXPECT_EQ(both.languages(*both.index("word")), 3u);
  EXPECT_EQ(both.languagePrior(*both.index("word"), 0), -30.0f);
}

TEST(SwipePackBuilder, UnreadableListFailsWithItsError) {
  PackLists lists;
  auto entries = lists.write({{"en", "a\t1\n", std::nullopt}});
  entries[0].bigrams = lists.folder() / "missing.tsv";
  auto bytes = SwipePack::build(entries, 10, 10);
  ASSERT_FALSE(bytes.has_value());
  ASSERT_TRUE(bytes.error().file.has_value());
  EXPECT_EQ(bytes.error().file->path, lists.folder() / "missing.tsv");
}

TEST(TSV, FieldsLinesAndCarriageReturns) {
  PackLists lists;
  const auto path = testing::writeText(lists.folder() / "lines.tsv", "a\tb\r\n\n\t\t\n\xff\tz");
  std::vector<std::vector<std::string>> lines;
  ASSERT_TRUE(TSV::forEachLine(path, [&](const auto& fields) { lines.push_back(fields); }).has_value());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"a", "b\r"}));
  EXPECT_EQ(lines[1], (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(lines[2], (std::vector<std::string>{"\xEF\xBF\xBD", "z"}));
}

TEST(KeySequence, FoldsAccentsCollapsesRunsAndRejects) {
  const struct {
    const char* word;
    std::optional<KeySequence> keys;
  } cases[] = {
      {"Hello", KeySequence{7, 4, 11, 14}},
      {"l'été", KeySequence{11, 4, 19, 4}},
      {"cœur", KeySequence{2, 14, 4, 20, 17}},
      {"x-ray", KeySequence{23, 17, 0, 24}},
      {"ÆON", KeySequence{0, 4, 14, 13}},
      {"aæ", KeySequence{0, 4}},
      {"book", KeySequence{1, 14, 10}},
      {"a'a", KeySequence{0}},
      {"Łódź", KeySequence{11, 14, 3, 25}},
      {"don\u2019t", KeySequence{3, 14, 13, 19}},
      {"'-", std::nullopt},
      {"a1", std::nullopt},
      {"straße", std::nullopt},
      {"søn", std::nullopt},
      {"", std::nullopt},
      {"two words", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keySequence(c.word), c.keys) << c.word;
}

}  // namespace
}  // namespace tamsel::swipe
