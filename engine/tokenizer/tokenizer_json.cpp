#include "engine/tokenizer/tokenizer_json.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/base/file.h"

namespace tamsel::engine {

std::expected<TokenizerJSON, std::string> readTokenizerJSON(const std::filesystem::path& file) {
  const auto text = platform::readFileText(file, platform::file_limits::table);
  if (!text) return std::unexpected("cannot be read");
  const auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  const auto model = json.is_object() ? json.find("model") : json.end();
  if (model == json.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object() ||
      !model->contains("merges") || !(*model)["merges"].is_array())
    return std::unexpected("holds no BPE model with vocab and merges");
  TokenizerJSON out;
  const auto& vocab = (*model)["vocab"];
  out.vocab.reserve(vocab.size());
  for (auto entry = vocab.begin(); entry != vocab.end(); ++entry) {
    if (!entry->is_number_integer() || (entry->is_number_unsigned() && entry->get<std::uint64_t>() > std::uint64_t(INT32_MAX)) ||
        entry->get<std::int64_t>() < 0 || entry->get<std::int64_t>() > INT32_MAX)
      return std::unexpected("model.vocab holds an id that is not a whole number from 0 to 2^31 - 1");
    out.vocab.emplace(entry.key(), std::int32_t(entry->get<std::int64_t>()));
  }
  for (const auto& merge : (*model)["merges"]) {
    if (merge.is_string()) {
      out.merges.push_back(merge.get<std::string>());
    } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
      out.merges.push_back(merge[0].get<std::string>() + " " + merge[1].get<std::string>());
    } else {
      return std::unexpected("model.merges holds an entry that is no pair");
    }
  }
  return out;
}

}  // namespace tamsel::engine
