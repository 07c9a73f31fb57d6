#include "engine/file_transcription/qwen3_decode.h"

#include <algorithm>
#include <cctype>

#include "engine/tokenizer/utf8_decoder.h"

namespace tamsel::engine::FileTranscription::Qwen3Decode {
namespace {

bool isEnd(std::int32_t token) { return token == endOfText || token == turnEnd; }

std::string trimmed(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(set) - first + 1));
}

constexpr std::string_view kSpaceAndBreaks = " \t\n\r\v\f";
constexpr std::string_view kSpace = " \t";

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::expected<std::string, Qwen3RuntimeError> textOf(const std::vector<std::int32_t>& ids,
                                                     const Qwen3TokenText& vocabulary) {
  const auto bytes = vocabulary.bytes(ids);
  if (!bytes) return std::unexpected(bytes.error());
  return trimmedText(*bytes);
}

// The text slots: the header tokens, the marker, the prefix and the fed text tokens.
class TextSlots {
 public:
  TextSlots(std::int64_t capacity, double seconds, const Feed& feed) : capacity_(capacity), seconds_(seconds), feed_(feed) {}
  std::expected<std::int32_t, Qwen3RuntimeError> feed(std::span<const std::int32_t> ids) {
    if (used_ + std::int64_t(ids.size()) > capacity_)
      return std::unexpected(Qwen3RuntimeError::decodeBudgetExhausted{used_, seconds_});
    used_ += std::int64_t(ids.size());
    return feed_(ids);
  }

 private:
  std::int64_t capacity_, used_ = 0;
  double seconds_;
  const Feed& feed_;
};

}  // namespace

std::string trimmedText(std::span<const std::uint8_t> bytes) {
  return trimmed(UTF8Decoder::replacing(bytes), kSpaceAndBreaks);
}

std::expected<Tokens, Qwen3RuntimeError> run(std::int32_t first, std::span<const std::int32_t> prefix,
                                             double windowSeconds, const Feed& feed,
                                             const std::function<void()>& betweenTokens) {
  TextSlots slots(std::int64_t(prefix.size()) + textBudget, windowSeconds, feed);
  auto markerAndPrefix = [&] {
    std::vector<std::int32_t> ids{textMarker};
    ids.insert(ids.end(), prefix.begin(), prefix.end());
    return slots.feed(ids);
  };
  Tokens out;
  std::vector<std::int32_t> gathered;
  std::int32_t t = first;
  for (;;) {
    if (isEnd(t)) {
      out.text = std::move(gathered);
      return out;
    }
    if (t == textMarker) {
      out.header = std::move(gathered);
      const auto next = markerAndPrefix();
      if (!next) return std::unexpected(next.error());
      t = *next;
      break;
    }
    gathered.push_back(t);
    const auto next = slots.feed(std::span(&gathered.back(), 1));
    if (!next) return std::unexpected(next.error());
    t = *next;
    if (std::int64_t(gathered.size()) == headerLimit) {
      // No header after all: what was gathered is text, and the prefix goes in only behind a marker.
      out.text = std::move(gathered);
      if (t == textMarker) {
        const auto afterMarker = markerAndPrefix();
        if (!afterMarker) return std::unexpected(afterMarker.error());
        t = *afterMarker;
      }
      break;
    }
  }
  while (!isEnd(t)) {
    out.text.push_back(t);
    if (std::int64_t(out.text.size()) >= textLimit)
      return std::unexpected(Qwen3RuntimeError::decodeBudgetExhausted{std::int64_t(out.text.size()), windowSeconds});
    if (betweenTokens) betweenTokens();
    const auto next = slots.feed(std::span(&out.text.back(), 1));
    if (!next) return std::unexpected(next.error());
    t = *next;
  }
  return out;
}

std::expected<Qwen3TranscriptionResult, Qwen3RuntimeError> result(const Tokens& tokens,
                                                                  const Qwen3TokenText& vocabulary) {
  const auto header = textOf(tokens.header, vocabulary);
  if (!header) return std::unexpected(header.error());
  const auto text = textOf(tokens.text, vocabulary);
  if (!text) return std::unexpected(text.error());
  Qwen3TranscriptionResult out{*text, tokens.text, std::nullopt};
  if (lowered(*header).starts_with("language ")) {
    std::string name = trimmed(std::string_view(*header).substr(9), kSpace);
    if (!name.empty() && lowered(name) != "none") out.language = std::move(name);
  }
  return out;
}

}  // namespace tamsel::engine::FileTranscription::Qwen3Decode
