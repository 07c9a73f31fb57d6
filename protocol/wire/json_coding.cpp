#include "protocol/wire/json_coding.h"

#include <charconv>

#include "platform/os/json.h"

namespace tamsel::protocol {
namespace {

// Below this magnitude every whole double is an exact integer.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

}  // namespace

std::string JSONValue::codingPath() const {
  if (!parent_) return "";
  std::string path = parent_->codingPath();
  if (index_ != kNoIndex) return path + "[" + std::to_string(index_) + "]";
  if (!path.empty()) path += '.';
  return path.append(key_);
}

void JSONValue::fail(DecodeError::Kind kind, std::string message) const {
  throw DecodeFailure{DecodeError{kind, codingPath(), std::move(message)}};
}

void JSONValue::typeMismatch(std::string_view expected) const {
  fail(DecodeError::Kind::typeMismatch, "expected " + std::string(expected) + ", found " + json_.type_name());
}

const nlohmann::json::object_t& JSONValue::object() const {
  if (!json_.is_object()) typeMismatch("an object");
  return json_.get_ref<const nlohmann::json::object_t&>();
}

JSONValue JSONValue::at(std::string_view key) const {
  const auto& members = object();
  auto found = members.find(std::string(key));
  if (found == members.end()) {
    fail(DecodeError::Kind::keyNotFound, "no value for key \"" + std::string(key) + "\"");
  }
  return JSONValue(found->second, this, key, kNoIndex);
}

std::optional<JSONValue> JSONValue::optionalAt(std::string_view key) const {
  const auto& members = object();
  auto found = members.find(std::string(key));
  if (found == members.end() || found->second.is_null()) return std::nullopt;
  return JSONValue(found->second, this, key, kNoIndex);
}

JSONValue JSONValue::element(std::size_t index) const { return JSONValue(json_[index], this, {}, index); }

bool JSONValue::flag() const {
  if (!json_.is_boolean()) typeMismatch("a boolean");
  return json_.get<bool>();
}

std::string JSONValue::text() const {
  if (!json_.is_string()) typeMismatch("a string");
  return json_.get<std::string>();
}

double JSONValue::f64() const {
  if (!json_.is_number()) typeMismatch("a number");
  return json_.get<double>();
}

float JSONValue::f32() const {
  const double value = f64();
  const auto narrowed = static_cast<float>(value);
  if (std::isfinite(value) && !std::isfinite(narrowed)) {
    fail(DecodeError::Kind::dataCorrupted, "number " + json_.dump() + " does not fit a 32-bit float");
  }
  return narrowed;
}

Int128 JSONValue::exactInteger(std::string_view typeName) const {
  switch (json_.type()) {
    case nlohmann::json::value_t::number_unsigned:
      return json_.get<std::uint64_t>();
    case nlohmann::json::value_t::number_integer:
      return json_.get<std::int64_t>();
    case nlohmann::json::value_t::number_float: {
      const double value = json_.get<double>();
      if (value != std::trunc(value) || std::fabs(value) > kExactIntegerLimit) {
        fail(DecodeError::Kind::dataCorrupted, "number " + json_.dump() + " is not a " + std::string(typeName));
      }
      return static_cast<Int128>(value);
    }
    default:
      typeMismatch("a " + std::string(typeName));
  }
}

std::expected<nlohmann::json, DecodeError> parseMessageJSON(std::string_view text) {
  auto json = platform::parseJSON(text);
  if (!json) {
    return std::unexpected(
        DecodeError{DecodeError::Kind::invalidJSON, "", "the data is not valid JSON (" + json.error().message + ")"});
  }
  return std::move(*json);
}

}  // namespace tamsel::protocol
