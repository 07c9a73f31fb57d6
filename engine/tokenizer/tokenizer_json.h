#pragma once
// The vocabulary of a "tokenizer.json", the one tokenizer file of the transformers-native form: its
// byte-level BPE model's "vocab" (token → id) and "merges" (as "a b" texts, or [a, b] pairs in newer
// files), which hold what "vocab.json" and "merges.txt" hold in the other form. Everything that reads a
// vocabulary folder reads such a file through this one reader.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/tokenizer/token_map.h"

namespace tamsel::engine {

struct TokenizerJSON {
  TokenMap vocab;                   // model.vocab
  std::vector<std::string> merges;  // model.merges, each as merges.txt's line "first second", in rank order
};

// The file's model, or what is wrong with it (the file cannot be read, is no JSON, holds no BPE model with
// vocab and merges, an id that is not a 32-bit whole number, a merge that is no pair).
std::expected<TokenizerJSON, std::string> readTokenizerJSON(const std::filesystem::path& file);

}  // namespace tamsel::engine
