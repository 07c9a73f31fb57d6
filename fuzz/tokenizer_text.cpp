// Encoding any text with a vocabulary that holds every byte of the alphabet and a few merges.
// Contract: encoding never fails (every byte has a piece), every id is one of the vocabulary's, and
// for ASCII text (its own NFC form) the ids' bytes join back to the text.
#include <nlohmann/json.hpp>

#include "engine/tokenizer/byte_level_alphabet.h"
#include "engine/tokenizer/byte_level_bpe.h"
#include "fuzz/support/fuzz_target.h"

namespace {

namespace engine = tamsel::engine;

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

struct Vocabulary {
  std::vector<std::string> pieces;  // by id
  std::optional<engine::ByteLevelBPE> tokenizer;
};

const Vocabulary& vocabulary() {
  static const Vocabulary made = [] {
    Vocabulary v;
    for (int byte = 0; byte < 256; ++byte) v.pieces.push_back(utf8(engine::byteLevelAlphabet().encode[byte]));
    const std::string space = utf8(engine::byteLevelAlphabet().encode[' ']);
    const std::vector<std::pair<std::string, std::string>> merges = {
        {space, "t"}, {"h", "e"}, {space + "t", "he"}, {"i", "n"}, {"e", "r"}, {space, "a"}};
    std::string mergesText = "#version: 0.2\n";
    for (const auto& [left, right] : merges) {
      mergesText += left + " " + right + "\n";
      v.pieces.push_back(left + right);
    }
    nlohmann::json ids = nlohmann::json::object();
    for (std::size_t id = 0; id < v.pieces.size(); ++id) ids[v.pieces[id]] = id;
    const auto folder = tamsel::fuzz::freshScratchFolder();
    const std::string vocabText = ids.dump();
    tamsel::fuzz::writeScratchFile(folder / "vocab.json",
                                   {reinterpret_cast<const std::uint8_t*>(vocabText.data()), vocabText.size()});
    tamsel::fuzz::writeScratchFile(folder / "merges.txt",
                                   {reinterpret_cast<const std::uint8_t*>(mergesText.data()), mergesText.size()});
    auto tokenizer = engine::ByteLevelBPE::load(folder);
    TAMSEL_CHECK(tokenizer.has_value(), tokenizer ? "" : tokenizer.error().description());
    v.tokenizer.emplace(std::move(*tokenizer));
    return v;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Vocabulary& v = vocabulary();
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  const auto ids = v.tokenizer->encode(text);
  TAMSEL_CHECK(ids.has_value(), ids ? "" : ids.error().description());
  std::string joined;
  for (const std::int32_t id : *ids) {
    TAMSEL_CHECK(id >= 0 && static_cast<std::size_t>(id) < v.pieces.size(), "an id outside the vocabulary");
    const auto bytes = engine::byteLevelBytes(v.pieces[static_cast<std::size_t>(id)]);
    TAMSEL_CHECK(bytes.has_value(), "a piece outside the alphabet");
    joined += *bytes;
  }
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  TAMSEL_CHECK(!ascii || joined == text, "ASCII text that does not encode back to itself");
  return 0;
}
