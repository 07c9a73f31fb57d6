#pragma once
// Writing and reading the protocol's JSON. Reading is all or nothing: a record's reader throws
// DecodeFailure at the first failure and decode() turns it into a DecodeError, so that a record
// reads as one expression of its fields. Included by the protocol's sources and tests only: it
// brings the full JSON library.
//
// What a type may be: bool, std::string, an integer of any width (strictly ranged), double and
// float, a platform::Uuid (its upper-case text), a TextEnum (bare string), std::vector, std::set, a string-to-string std::map, a record
// with fields(), an enumeration with payloads (Cases), or a type with its own
// `nlohmann::json toJSON() const` and `static T fromJSON(const JSONValue&)`.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/json_number.h"
#include "platform/os/uuid.h"
#include "protocol/wire/decode_error.h"
#include "protocol/wire/enum_text.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

__extension__ typedef __int128 Int128;

struct DecodeFailure {
  DecodeError error;
};

namespace coding_detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsSet : std::false_type {};
template <class T> struct IsSet<std::set<T>> : std::true_type {};
template <class T> struct IsTextMap : std::false_type {};
template <> struct IsTextMap<std::map<std::string, std::string>> : std::true_type {};
}  // namespace coding_detail

template <class T>
concept FieldRecord = requires { T::fields(); };
template <class T>
concept TaggedEnum = requires { typename T::Cases; };
template <class T>
concept CustomCoded = requires(const T& value) {
  { value.toJSON() } -> std::same_as<nlohmann::json>;
};

// A JSON value being read, with the coding path that leads to it. Children point at their
// parent, so a JSONValue lives only as long as the expression that reads it.
class JSONValue {
 public:
  explicit JSONValue(const nlohmann::json& json) : json_(json) {}

  const nlohmann::json& json() const { return json_; }
  std::string codingPath() const;
  [[noreturn]] void fail(DecodeError::Kind kind, std::string message) const;
  // "expected <what>, found <JSON type>"
  [[noreturn]] void typeMismatch(std::string_view expected) const;

  // The object, or a type mismatch.
  const nlohmann::json::object_t& object() const;
  // A required key; missing fails with keyNotFound.
  JSONValue at(std::string_view key) const;
  // An optional key: missing and null are both absent.
  std::optional<JSONValue> optionalAt(std::string_view key) const;
  JSONValue element(std::size_t index) const;

  bool flag() const;
  std::string text() const;
  double f64() const;
  float f32() const;
  // The exact integer value: integers, and floats that are whole and exactly representable.
  Int128 exactInteger(std::string_view typeName) const;

  template <class T>
  T as() const;
  template <class T>
  T get(std::string_view key) const {
    return at(key).as<T>();
  }
  template <class T>
  std::optional<T> getOptional(std::string_view key) const {
    auto value = optionalAt(key);
    if (!value) return std::nullopt;
    return value->as<T>();
  }

 private:
  JSONValue(const nlohmann::json& json, const JSONValue* parent, std::string_view key, std::size_t index)
      : json_(json), parent_(parent), key_(key), index_(index) {}

  template <std::integral T>
  T integer() const;
  template <class T>
  T readRecord() const;
  template <class T>
  T readTagged() const;

  static constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);
  const nlohmann::json& json_;
  const JSONValue* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = kNoIndex;
};

template <class T>
nlohmann::json encode(const T& value);

// Reads a T from a parsed JSON value.
template <class T>
std::expected<T, DecodeError> decode(const nlohmann::json& json) {
  try {
    return JSONValue(json).as<T>();
  } catch (const DecodeFailure& failure) {
    return std::unexpected(failure.error);
  }
}

// Reads a T from JSON text (as a message frame carries it).
std::expected<nlohmann::json, DecodeError> parseMessageJSON(std::string_view text);
template <class T>
std::expected<T, DecodeError> decodeText(std::string_view text) {
  auto json = parseMessageJSON(text);
  if (!json) return std::unexpected(json.error());
  return decode<T>(*json);
}

// ---- implementation of the templates ----

template <std::integral T>
T JSONValue::integer() const {
  constexpr std::string_view typeName = std::is_signed_v<T> ? (sizeof(T) == 8   ? "signed 64-bit integer"
                                                              : sizeof(T) == 4 ? "signed 32-bit integer"
                                                              : sizeof(T) == 2 ? "signed 16-bit integer"
                                                                               : "signed 8-bit integer")
                                 : sizeof(T) == 8 ? "unsigned 64-bit integer"
                                 : sizeof(T) == 4 ? "unsigned 32-bit integer"
                                 : sizeof(T) == 2 ? "unsigned 16-bit integer"
                                                  : "unsigned 8-bit integer";
  const Int128 value = exactInteger(typeName);
  if (value < static_cast<Int128>(std::numeric_limits<T>::min()) ||
      value > static_cast<Int128>(std::numeric_limits<T>::max())) {
    fail(DecodeError::Kind::dataCorrupted, "number " + json_.dump() + " does not fit a " + std::string(typeName));
  }
  return static_cast<T>(value);
}

template <class T>
T JSONValue::readRecord() const {
  object();
  T record{};
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& field) {
              using Member = std::remove_cvref_t<decltype(record.*(field.member))>;
              if constexpr (coding_detail::IsOptional<Member>::value) {
                record.*(field.member) = getOptional<typename Member::value_type>(field.key);
              } else {
                record.*(field.member) = get<Member>(field.key);
              }
            }(fields),
            ...);
      },
      T::fields());
  return record;
}

template <class T>
T JSONValue::readTagged() const {
  using Cases = typename T::Cases;
  constexpr auto& names = CaseNames<Cases>::names;
  const auto& members = object();
  std::size_t found = 0;
  int count = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (members.find(std::string(names[i])) != members.end()) {
      ++count;
      found = i;
    }
  }
  if (count != 1) fail(DecodeError::Kind::typeMismatch, "Invalid number of keys found, expected one.");
  const JSONValue payload = at(names[found]);
  payload.object();
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    using Reader = Cases (*)(const JSONValue&);
    static constexpr Reader readers[] = {+[](const JSONValue& p) -> Cases {
      using Alternative = std::variant_alternative_t<I, typename Cases::Variant>;
      if constexpr (FieldRecord<Alternative>) {
        return p.as<Alternative>();
      } else {
        return Alternative{};  // a case without payload ignores the object's contents
      }
    }...};
    return T{readers[found](payload)};
  }(std::make_index_sequence<std::variant_size_v<typename Cases::Variant>>{});
}

template <class T>
T JSONValue::as() const {
  if constexpr (std::is_same_v<T, bool>) {
    return flag();
  } else if constexpr (std::is_same_v<T, std::string>) {
    return text();
  } else if constexpr (std::is_same_v<T, double>) {
    return f64();
  } else if constexpr (std::is_same_v<T, float>) {
    return f32();
  } else if constexpr (std::is_integral_v<T>) {
    return integer<T>();
  } else if constexpr (std::is_same_v<T, platform::Uuid>) {
    const std::string string = text();
    auto uuid = platform::Uuid::parse(string);
    if (!uuid) fail(DecodeError::Kind::dataCorrupted, "invalid UUID string " + string);
    return *uuid;
  } else if constexpr (TextEnum<T>) {
    const std::string string = text();
    auto value = parse<T>(string);
    if (!value) {
      fail(DecodeError::Kind::dataCorrupted,
           "cannot initialize " + std::string(EnumText<T>::typeName) + " from invalid string value " + string);
    }
    return *value;
  } else if constexpr (coding_detail::IsVector<T>::value) {
    if (!json_.is_array()) typeMismatch("an array");
    T out;
    out.reserve(json_.size());
    for (std::size_t i = 0; i < json_.size(); ++i) out.push_back(element(i).template as<typename T::value_type>());
    return out;
  } else if constexpr (coding_detail::IsSet<T>::value) {
    if (!json_.is_array()) typeMismatch("an array");
    T out;
    for (std::size_t i = 0; i < json_.size(); ++i) out.insert(element(i).template as<typename T::value_type>());
    return out;
  } else if constexpr (coding_detail::IsTextMap<T>::value) {
    T out;
    for (const auto& [key, value] : object()) out.emplace(key, at(key).text());
    return out;
  } else if constexpr (requires { T::fromJSON(*this); }) {
    return T::fromJSON(*this);
  } else if constexpr (FieldRecord<T>) {
    return readRecord<T>();
  } else if constexpr (TaggedEnum<T>) {
    return readTagged<T>();
  } else {
    static_assert(sizeof(T) == 0, "no JSON coding for this type");
  }
}

template <class Record>
void writeFields(const Record& record, nlohmann::json& object) {
  std::apply(
      [&](const auto&... fields) {
        (
            [&](const auto& field) {
              const auto& member = record.*(field.member);
              using Member = std::remove_cvref_t<decltype(member)>;
              if constexpr (coding_detail::IsOptional<Member>::value) {
                if (member) object[std::string(field.key)] = encode(*member);
              } else {
                object[std::string(field.key)] = encode(member);
              }
            }(fields),
            ...);
      },
      Record::fields());
}

template <class T>
nlohmann::json encode(const T& value) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return nlohmann::json(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return platform::jsonNumber(value);
  } else if constexpr (std::is_integral_v<T>) {
    return nlohmann::json(value);
  } else if constexpr (std::is_same_v<T, platform::Uuid>) {
    return nlohmann::json(value.uuidString());
  } else if constexpr (TextEnum<T>) {
    return nlohmann::json(std::string(name(value)));
  } else if constexpr (coding_detail::IsVector<T>::value || coding_detail::IsSet<T>::value) {
    auto out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(encode(element));
    return out;
  } else if constexpr (coding_detail::IsTextMap<T>::value) {
    auto out = nlohmann::json::object();
    for (const auto& [key, text] : value) out[key] = text;
    return out;
  } else if constexpr (CustomCoded<T>) {
    return value.toJSON();
  } else if constexpr (FieldRecord<T>) {
    auto out = nlohmann::json::object();
    writeFields(value, out);
    return out;
  } else if constexpr (TaggedEnum<T>) {
    return std::visit(
        [](const auto& alternative) {
          using Alternative = std::remove_cvref_t<decltype(alternative)>;
          auto payload = nlohmann::json::object();
          if constexpr (FieldRecord<Alternative>) writeFields(alternative, payload);
          auto out = nlohmann::json::object();
          out[std::string(Alternative::name)] = std::move(payload);
          return out;
        },
        value.value.variant());
  } else {
    static_assert(sizeof(T) == 0, "no JSON coding for this type");
  }
}

}  // namespace tamsel::protocol
