#include "player/client/jellyfin_coding.h"

#include <limits>

#include "ime-model/text/unicode_text.h"

namespace tamsel::player {

std::string JellyfinCodingError::description() const {
  std::string text = kind == Kind::decoding ? "cannot read the server's answer" : "cannot write the request";
  if (!codingPath.empty()) text += " at " + codingPath;
  return text + ": " + message;
}

namespace JellyfinCoding {
namespace {

// The first user-perceived character case-mapped, the rest unchanged. An ASCII first byte maps on
// its own (what follows it cannot change its case); anything else goes through ICU.
Key convertFirst(std::string_view key, bool upper) {
  if (key.empty()) return Key::text("");
  const unsigned char first = static_cast<unsigned char>(key.front());
  if (first < 0x80) {
    std::string out(key);
    if (upper && first >= 'a' && first <= 'z') out[0] = static_cast<char>(first - 'a' + 'A');
    if (!upper && first >= 'A' && first <= 'Z') out[0] = static_cast<char>(first - 'A' + 'a');
    return Key::text(std::move(out));
  }
  const auto characters = ime_model::unicode::graphemes(key);
  if (characters.empty()) return Key::text(std::string(key));
  const std::string_view character = characters.front();
  std::string mapped = upper ? ime_model::unicode::uppercased(character) : ime_model::unicode::lowercased(character);
  return Key::text(mapped + std::string(key.substr(character.size())));
}

}  // namespace

Key writerKey(std::string_view fieldName) { return convertFirst(fieldName, true); }
Key readerKey(std::string_view wireKey) { return convertFirst(wireKey, false); }

namespace detail {

void fail(const Path&, std::string message) { throw Failure{std::move(message)}; }

void typeMismatch(const Path& path, std::string_view expected, const nlohmann::json& found) {
  fail(path, "expected " + std::string(expected) + ", found " + found.type_name());
}

std::string joinPath(const Path& path) {
  std::string joined;
  for (const auto& step : path) {
    if (!joined.empty()) joined += '.';
    joined += step;
  }
  return joined;
}

std::int64_t readInteger(const nlohmann::json& json, const Path& path) {
  if (json.is_number_integer()) {
    if (json.is_number_unsigned() && json.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      fail(path, "the number " + json.dump() + " does not fit a signed 64-bit integer");
    }
    return json.get<std::int64_t>();
  }
  if (json.is_number_float()) {
    const double value = json.get<double>();
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (std::trunc(value) != value || value >= limit || value < -limit) {
      fail(path, "expected a whole number that fits 64 bits, found " + json.dump());
    }
    return static_cast<std::int64_t>(value);
  }
  typeMismatch(path, "a whole number", json);
}

std::expected<nlohmann::json, JellyfinCodingError> parse(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) {
    return std::unexpected(JellyfinCodingError{JellyfinCodingError::Kind::decoding, "", "the answer is not one JSON document"});
  }
  return json;
}

std::expected<std::string, JellyfinCodingError> dump(const nlohmann::json& json) {
  try {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(JellyfinCodingError{JellyfinCodingError::Kind::encoding, "", error.what()});
  }
}

}  // namespace detail
}  // namespace JellyfinCoding
}  // namespace tamsel::player
