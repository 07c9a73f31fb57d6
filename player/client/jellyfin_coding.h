#pragma once
// The one JSON reader and writer of every media-server exchange, with the server's key rule: a
// record field `runTimeTicks` is written "RunTimeTicks", and a key read is matched after its first
// character is lower-cased ("Id" and "id" both name `id`; "ID" names `iD`, which no record has).
// Keys of map-valued fields are data and keep their case. Keys that no field declares are ignored.
//
// Reading is all or nothing: a required field missing or null, or a value of the wrong JSON type
// anywhere, fails the whole document. An optional field missing or null is absent; an absent one is
// left out when writing. When one object holds two keys that name the same field ("Id" and "id"),
// the one in the server's own spelling wins, else the first in key order.
//
// A record declares its fields once: `static constexpr auto fields()` returning a tuple of
// protocol::field("name", &Record::member), the name in the record's own (lower camel) case.
// Member types: std::string, std::int64_t (a whole JSON number that fits), double, bool,
// std::vector<T>, std::map<std::string, T>, a record, each optionally std::optional.
//
// This header brings the full JSON library: include it in sources and tests, not in headers.
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "player/client/jellyfin_coding_error.h"
#include "protocol/wire/fields.h"

namespace tamsel::player::JellyfinCoding {

// The key that the rule yields: always text, with no integer (an integer key would hold its
// decimal text as well).
struct Key {
  std::string stringValue{};
  std::optional<int> intValue{};

  static Key text(std::string value) { return {std::move(value), std::nullopt}; }
  static Key integer(int value) { return {std::to_string(value), value}; }
};

// The writer's rule: the first user-perceived character upper-cased. The reader's: lower-cased.
Key writerKey(std::string_view fieldName);
Key readerKey(std::string_view wireKey);

namespace detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsTextMap : std::false_type {};
template <class T> struct IsTextMap<std::map<std::string, T>> : std::true_type {};
template <class T>
concept Record = requires { T::fields(); };

// The coding path of the value being read, for the failure's text.
using Path = std::vector<std::string>;
struct Failure {
  std::string message{};
};
[[noreturn]] void fail(const Path& path, std::string message);
[[noreturn]] void typeMismatch(const Path& path, std::string_view expected, const nlohmann::json& found);
std::string joinPath(const Path& path);
std::int64_t readInteger(const nlohmann::json& json, const Path& path);
// The document's JSON, or a failure for bytes that are not one JSON document.
std::expected<nlohmann::json, JellyfinCodingError> parse(std::string_view text);
std::expected<std::string, JellyfinCodingError> dump(const nlohmann::json& json);

template <class T>
T read(const nlohmann::json& json, Path& path);

// Field name → index in T::fields(), built once per record type.
template <Record T>
const std::unordered_map<std::string_view, std::size_t>& fieldIndex() {
  static const auto index = [] {
    std::unordered_map<std::string_view, std::size_t> built{};
    std::apply([&](const auto&... field) {
      std::size_t i = 0;
      (built.emplace(field.key, i++), ...);
    }, T::fields());
    return built;
  }();
  return index;
}

template <Record T>
T readRecord(const nlohmann::json& json, Path& path) {
  if (!json.is_object()) typeMismatch(path, "an object", json);
  constexpr auto fields = T::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  std::array<const nlohmann::json*, count> chosen{};
  std::array<bool, count> ownSpelling{};
  const auto& index = fieldIndex<T>();
  for (const auto& [key, value] : json.items()) {
    const Key name = readerKey(key);
    auto found = index.find(name.stringValue);
    if (found == index.end()) continue;
    const bool own = writerKey(name.stringValue).stringValue == key;
    std::size_t i = found->second;
    if (chosen[i] == nullptr || (own && !ownSpelling[i])) {
      chosen[i] = &value;
      ownSpelling[i] = own;
    }
  }
  T record{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          const auto& field = std::get<I>(fields);
          auto& member = record.*(field.member);
          using Member = std::remove_cvref_t<decltype(member)>;
          const nlohmann::json* value = chosen[I];
          const bool present = value != nullptr && !value->is_null();
          path.push_back(writerKey(field.key).stringValue);
          if constexpr (IsOptional<Member>::value) {
            if (present) member = read<typename Member::value_type>(*value, path);
          } else {
            if (!present) fail(path, "the required key is missing or null");
            member = read<Member>(*value, path);
          }
          path.pop_back();
        }(),
        ...);
  }(std::make_index_sequence<count>{});
  return record;
}

template <class T>
T read(const nlohmann::json& json, Path& path) {
  if constexpr (std::is_same_v<T, bool>) {
    if (!json.is_boolean()) typeMismatch(path, "true or false", json);
    return json.get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!json.is_string()) typeMismatch(path, "a string", json);
    return json.get<std::string>();
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return readInteger(json, path);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!json.is_number()) typeMismatch(path, "a number", json);
    return json.get<double>();
  } else if constexpr (IsVector<T>::value) {
    if (!json.is_array()) typeMismatch(path, "an array", json);
    T out{};
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
      path.push_back("[" + std::to_string(i) + "]");
      out.push_back(read<typename T::value_type>(json[i], path));
      path.pop_back();
    }
    return out;
  } else if constexpr (IsTextMap<T>::value) {
    if (!json.is_object()) typeMismatch(path, "an object", json);
    T out{};
    for (const auto& [key, value] : json.items()) {
      path.push_back(key);
      out.emplace(key, read<typename T::mapped_type>(value, path));
      path.pop_back();
    }
    return out;
  } else if constexpr (Record<T>) {
    return readRecord<T>(json, path);
  } else {
    static_assert(sizeof(T) == 0, "no media-server coding for this type");
  }
}

template <class T>
nlohmann::json write(const T& value, Path& path) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, std::int64_t>) {
    return nlohmann::json(value);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!std::isfinite(value)) fail(path, "a number that is not finite cannot be written");
    return nlohmann::json(value);
  } else if constexpr (IsVector<T>::value) {
    auto out = nlohmann::json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      path.push_back("[" + std::to_string(i) + "]");
      out.push_back(write(value[i], path));
      path.pop_back();
    }
    return out;
  } else if constexpr (IsTextMap<T>::value) {
    auto out = nlohmann::json::object();
    for (const auto& [key, element] : value) {
      path.push_back(key);
      out[key] = write(element, path);
      path.pop_back();
    }
    return out;
  } else if constexpr (Record<T>) {
    auto out = nlohmann::json::object();
    std::apply([&](const auto&... field) {
      (
          [&] {
            const auto& member = value.*(field.member);
            using Member = std::remove_cvref_t<decltype(member)>;
            const std::string key = writerKey(field.key).stringValue;
            path.push_back(key);
            if constexpr (IsOptional<Member>::value) {
              if (member) out[key] = write(*member, path);
            } else {
              out[key] = write(member, path);
            }
            path.pop_back();
          }(),
          ...);
    }, T::fields());
    return out;
  } else {
    static_assert(sizeof(T) == 0, "no media-server coding for this type");
  }
}

}  // namespace detail

// A T (a record, a list of records, or a flag: a bare true or false) from one JSON document.
template <class T>
std::expected<T, JellyfinCodingError> decode(std::string_view document) {
  auto json = detail::parse(document);
  if (!json) return std::unexpected(json.error());
  detail::Path path{};
  try {
    return detail::read<T>(*json, path);
  } catch (const detail::Failure& failure) {
    return std::unexpected(JellyfinCodingError{JellyfinCodingError::Kind::decoding, detail::joinPath(path), failure.message});
  }
}
template <class T>
std::expected<T, JellyfinCodingError> decode(std::span<const std::uint8_t> document) {
  return decode<T>(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

// The compact JSON text of a value.
template <class T>
std::expected<std::string, JellyfinCodingError> encode(const T& value) {
  detail::Path path{};
  try {
    return detail::dump(detail::write(value, path));
  } catch (const detail::Failure& failure) {
    return std::unexpected(JellyfinCodingError{JellyfinCodingError::Kind::encoding, detail::joinPath(path), failure.message});
  }
}

}  // namespace tamsel::player::JellyfinCoding
