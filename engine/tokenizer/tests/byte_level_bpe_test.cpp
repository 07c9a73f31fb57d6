#include "engine/tokenizer/byte_level_bpe.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "engine/tokenizer/byte_level_alphabet.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::engine {
namespace {

// Text bytes written in alphabet characters, as vocabulary strings are.
std::string alphabetForm(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char32_t c = byteLevelAlphabet().encode[b];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xc0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

TEST(ByteLevelAlphabet, MapsEveryByteToOneCharacterAndBack) {
  const auto& a = byteLevelAlphabet();
  EXPECT_EQ(a.encode[65], U'A');
  EXPECT_EQ(a.encode[32], U'\u0120');
  EXPECT_EQ(a.encode[10], U'\u010A');
  EXPECT_EQ(a.encode[127], U'\u0121');
  EXPECT_EQ(a.encode[173], U'\u0143');
  EXPECT_EQ(a.encode[0], U'\u0100');
  EXPECT_EQ(a.encode[255], U'\u00FF');
  ASSERT_EQ(a.decode.size(), 256u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(a.decode.at(a.encode[b]), b);

  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  EXPECT_EQ(byteLevelBytes(alphabetForm(everyByte)), everyByte);
  EXPECT_EQ(byteLevelBytes("\xC4\xA0hello\xC4\x8A"), " hello\n");
  EXPECT_EQ(byteLevelBytes("\xE2\x82\xAC"), std::nullopt);  // € is not an alphabet character
  EXPECT_EQ(byteLevelBytes(" "), std::nullopt);             // nor is the space itself
  EXPECT_EQ(byteLevelBytes("\xC1\x81"), std::nullopt);      // overlong "A"
  EXPECT_EQ(byteLevelBytes("\xC4"), std::nullopt);          // cut off
}

// A vocabulary folder written by the test: every byte symbol (id = byte value) plus `extra`.
class TinyVocabulary : public ::testing::Test {
 protected:

  void write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  void writeVocabulary(std::vector<std::string> extra, const std::string& merges) {
    nlohmann::json vocab = nlohmann::json::object();
    for (int b = 0; b < 256; ++b) vocab[alphabetForm(std::string(1, static_cast<char>(b)))] = b;
    for (std::size_t i = 0; i < extra.size(); ++i) vocab[extra[i]] = 1000 + static_cast<int>(i);
    write("vocab.json", vocab.dump());
    write("merges.txt", merges);
  }
  ByteLevelBPE load() {
    auto tokenizer = ByteLevelBPE::load(dir_);
    EXPECT_TRUE(tokenizer.has_value()) << tokenizer.error().description();
    return std::move(*tokenizer);
  }
  static std::vector<std::int32_t> bytesOf(std::string_view text) {
    std::vector<std::int32_t> ids;
    for (unsigned char b : text) ids.push_back(b);
    return ids;
  }

  platform::testing::TempFolder folder_{"bpe"};
  std::filesystem::path dir_ = folder_.path();
};

TEST_F(TinyVocabulary, PreTokenizerSplitsAsThePatternSays) {
  EXPECT_EQ(ByteLevelBPE::pattern.size(), 110u);
  writeVocabulary({}, "");
  const ByteLevelBPE tokenizer = load();
  struct Case {
    std::string text;
    std::vector<std::string> pieces;  // as text; compared in alphabet form
  };
  const Case cases[] = {
      {"", {}},
      {" hello world", {" hello", " world"}},
      {"don't", {"don", "'t"}},
      {"DON'T", {"DON", "'T"}},
      {"we'LL", {"we", "'LL"}},
      {"2024", {"2", "0", "2", "4"}},
      {"Hello!!\n\nBye", {"Hello", "!!\n\n", "Bye"}},
      {"a  b", {"a", " ", " b"}},
      {"x \n\n y", {"x", " \n\n", " y"}},
      {"end   ", {"end", "   "}},
      {"(hi)", {"(hi", ")"}},
      {"e\u0301t\u00e9", {"\u00e9t\u00e9"}},  // NFC first: one run of letters
      {"x\u0085 y", {"x", "\u0085", " y"}},      // NEL is white space to ICU
      {"x\u3000\u3000y", {"x", "\u3000", "\u3000y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> expected;
    for (const auto& piece : c.pieces) expected.push_back(alphabetForm(piece));
    EXPECT_EQ(tokenizer.preTokens(c.text), expected);
    EXPECT_TRUE(tokenizer.encode(c.text).has_value());
  }
}

TEST_F(TinyVocabulary, MergesByRankAndAllOccurrencesAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;  // ids 1000, 1001, ...
    std::string merges;
    std::string text;
    std::vector<std::int32_t> ids;
  };
  const Case cases[] = {
      {"no merges: one id per byte", {}, "", "ab", {'a', 'b'}},
      {"lower rank first", {"ab", "bc"}, "b c\na b\n", "abc", {'a', 1001}},
      {"other order", {"ab", "bc"}, "a b\nb c\n", "abc", {1000, 'c'}},
      {"both occurrences in one round", {"aa"}, "a a\n", "aaaa", {1000, 1000}},
      {"then the merged pieces", {"aa", "aaaa"}, "a a\naa aa\n", "aaaa", {1001}},
      {"odd run leaves the last", {"aa"}, "a a\n", "aaa", {1000, 'a'}},
      {"version line and empty lines skipped", {"ab"}, "#version: 0.2\n\na b\n\n", "ab", {1000}},
      {"no merge across pre-tokens", {"a1"}, "a 1\n", "a1", {'a', '1'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeVocabulary(c.extra, c.merges);
    auto ids = load().encode(c.text);
    ASSERT_TRUE(ids.has_value()) << ids.error().description();
    EXPECT_EQ(*ids, c.ids);
  }
}

TEST_F(TinyVocabulary, NormalisesToNFCAndIgnoresSpecialTokenMarkers) {
  writeVocabulary({}, "");
  const ByteLevelBPE tokenizer = load();
  EXPECT_EQ(tokenizer.encode("e\u0301").value(), tokenizer.encode("\u00e9").value());
  EXPECT_EQ(tokenizer.encode("e\u0301").value(), bytesOf("\u00e9"));
  EXPECT_EQ(tokenizer.encode("<|endoftext|>").value(), bytesOf("<|endoftext|>"));
  EXPECT_TRUE(tokenizer.encode("").value().empty());
  // Invalid UTF-8 reads as U+FFFD instead of failing.
  EXPECT_EQ(tokenizer.encode("a\xff").value(), bytesOf("a\uFFFD"));
}

TEST_F(TinyVocabulary, MissingPieceIsAnError) {
  // "a b" merges to "ab", which the vocabulary lacks.
  writeVocabulary({}, "a b\n");
  auto ids = load().encode("xab");
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error().kind, TokenizerError::Kind::missingPiece);
  EXPECT_EQ(ids.error().description(), "encode: the piece \"ab\" is not in the vocabulary");
}

TEST_F(TinyVocabulary, BadFilesFailToLoad) {
  using Kind = TokenizerError::Kind;
  struct Case {
    const char* name;
    std::string vocab;  // "" leaves the file out
    std::string merges;
    Kind kind;
    std::string message;  // a part of the description
  };
  const Case cases[] = {
      {"no vocab.json", "", "a b\n", Kind::readFile, "vocab.json: No such file or directory"},
      {"not JSON", "{\"a\": 1", "", Kind::vocabularyFormat, "vocab.json: read JSON"},
      {"not an object", "[1, 2]", "", Kind::vocabularyFormat, "the top level is not an object"},
      {"text id", "{\"a\": \"1\"}", "", Kind::vocabularyFormat, "the id of \"a\" is not a 32-bit integer"},
      {"fractional id", "{\"a\": 1.5}", "", Kind::vocabularyFormat, "not a 32-bit integer"},
      {"id too large", "{\"a\": 2147483648}", "", Kind::vocabularyFormat, "not a 32-bit integer"},
      {"id too small", "{\"a\": -2147483649}", "", Kind::vocabularyFormat, "not a 32-bit integer"},
      {"merges not UTF-8", "{\"a\": 1}", "a \xff\n", Kind::mergesFormat, "merges.txt: not UTF-8 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "vocab.json");
    if (!c.vocab.empty()) write("vocab.json", c.vocab);
    write("merges.txt", c.merges);
    auto tokenizer = ByteLevelBPE::load(dir_);
    ASSERT_FALSE(tokenizer.has_value());
    EXPECT_EQ(tokenizer.error().kind, c.kind);
    EXPECT_NE(tokenizer.error().description().find(c.message), std::string::npos) << tokenizer.error().description();
  }
  write("vocab.json", "{\"a\": 1}");
  std::filesystem::remove(dir_ / "merges.txt");
  auto noMerges = ByteLevelBPE::load(dir_);
  ASSERT_FALSE(noMerges.has_value());
  EXPECT_EQ(noMerges.error().description(), "read " + (dir_ / "merges.txt").string() + ": No such file or directory");
}

// A pack folder's files may be links (into the hub cache's blobs); one into a device, a FIFO with
// no writer or a file past the limit is refused at once, naming the file, and the load goes no further.
TEST_F(TinyVocabulary, AVocabularyOrMergesThatIsNoBoundedFileIsRefusedAtOnce) {
  writeVocabulary({}, "a b\n");
  const auto vocab = dir_ / "vocab.json", merges = dir_ / "merges.txt";
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::function<void()> plant;
    std::string words;
  };
  const Case cases[] = {
      {"vocab.json linked to /dev/zero", vocab, [&] { std::filesystem::create_symlink("/dev/zero", vocab); },
       "not a regular file but a character device; refused"},
      {"merges.txt a FIFO", merges, [&] { ASSERT_EQ(::mkfifo(merges.c_str(), 0600), 0); },
       "not a regular file but a FIFO; refused"},
      {"vocab.json past the limit", vocab,
       [&] {
         write("vocab.json", "{}");
         std::filesystem::resize_file(vocab, (std::size_t{64} << 20) + 1);
       },
       "larger than the 64 MiB such a file may hold; refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeVocabulary({}, "a b\n");
    std::filesystem::remove(c.file);
    c.plant();
    auto tokenizer = ByteLevelBPE::load(dir_);
    ASSERT_FALSE(tokenizer.has_value());
    EXPECT_EQ(tokenizer.error().kind, TokenizerError::Kind::readFile);
    EXPECT_EQ(tokenizer.error().description(), "read " + c.file.string() + ": " + c.words);
    std::filesystem::remove(c.file);
  }
}

TEST_F(TinyVocabulary, CopiesAndThreadsShareOneTokenizer) {
  writeVocabulary({"ab"}, "a b\n");
  const ByteLevelBPE tokenizer = load();
  const ByteLevelBPE copy = tokenizer;
  const std::string text = "ab cab, abab!\n";
  const auto expected = tokenizer.encode(text).value();
  std::vector<std::vector<std::int32_t>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) result = copy.encode(text).value();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
}  // namespace tamsel::engine
