#pragma once
// Test support for the offline recogniser: tiny random-weight towers of the real architecture (narrow,
// two layers, but the real vocabulary size, since prompt ids are fixed) and a small token map whose
// names carry the byte-level space marker.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/offline/offline_asr.h"
#include "mx/mx.h"
#include "mx/testing/random_parameters.h"

namespace tamsel::engine::testing {

inline constexpr int32_t kEnglishToken = 6364, kJapaneseToken = 10000, kNoneToken = 2240;
inline constexpr int32_t kFirstHelloToken = 9707;  // "ĠHello"; "Ġworld" and "." follow

inline Qwen3DecoderConfig tinyDecoderConfig(int64_t hidden = 64, int64_t layers = 2) {
  return {hidden, layers, 4, 2, 16, 128, 151936, 1e-6f, 1'000'000.0f, true};
}

// The token map: the language header words, "Ġ"-prefixed names (English, Japanese, None; "Korean" only
// split in two), a few words, a two-byte character split over two tokens, and an id past the vocabulary.
inline void writeTinyTokenMap(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file);
  out << R"({"language": 11528, "ĠEnglish": 6364, "ĠJapanese": 10000, "ĠNone": 2240, "ĠKore": 50000, "an": 50001,)"
      << R"( "ĠHello": 9707, "Ġworld": 1879, ".": 13, "Ã": 5300, "©": 5301, "ĠChinese": 151936, "Hi": 200000})";
}

// The tiny token map plus every byte-level symbol (ids from 3000 on where the map lacks one) and a
// "merges.txt" without merges: any text then tokenises, one byte per token.
inline void writeByteTokenMap(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  writeTinyTokenMap(dir / "vocab.json");
  std::ifstream in(dir / "vocab.json");
  std::string map((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  map.pop_back();  // the closing brace
  for (int b = 0, extra = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || b >= 174;
    const char32_t symbol = printable ? char32_t(b) : char32_t(256 + extra++);
    std::string utf8;
    if (symbol < 0x80) {
      utf8 = std::string(1, char(symbol));
    } else {
      utf8 = {char(0xC0 | (symbol >> 6)), char(0x80 | (symbol & 0x3F))};
    }
    if (utf8 == "." || utf8 == "\u00c3" || utf8 == "\u00a9" || utf8 == "\"" || utf8 == "\\") {
      if (utf8 == "\"") map += R"(, "\"": )" + std::to_string(3000 + b);
      if (utf8 == "\\") map += R"(, "\\": )" + std::to_string(3000 + b);
      continue;
    }
    map += ", \"" + utf8 + "\": " + std::to_string(3000 + b);
  }
  std::ofstream(dir / "vocab.json") << map << "}";
  std::ofstream(dir / "merges.txt") << "#version: 0.2\n";
}

// An OfflineASR over tiny towers with the token map in `dir` (log lines are not captured); with
// `byteAlphabet` the map holds every byte symbol and the tokenizer encodes any text.
inline std::shared_ptr<OfflineASR> tinyOfflineASR(const std::filesystem::path& dir, int64_t hidden = 64,
                                                  int64_t layers = 2, bool byteAlphabet = false) {
  auto decoder = std::make_shared<Qwen3Decoder>(tinyDecoderConfig(hidden, layers));
  auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{128, 64, 4, 1, 128, 16, hidden, 50, 800});
  mx::testing::randomize(*decoder, 1);
  mx::testing::randomize(*encoder, 1000);
  if (byteAlphabet)
    writeByteTokenMap(dir);
  else
    writeTinyTokenMap(dir / "vocab.json");
  auto asr = OfflineASR::make(decoder, encoder, std::nullopt, std::nullopt, dir / "vocab.json");
  if (!asr) throw std::runtime_error(description(asr.error()));
  (*asr)->dtype = mx::float32;
  return *asr;
}

}  // namespace tamsel::engine::testing
