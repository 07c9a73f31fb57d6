#pragma once
// Hashing of the file-transcription records over all their fields in declaration order, as their
// equality compares them: a record that lists its fields() (protocol/wire/fields.h) and declares
// `using HashedByFields = void;` gets a std::hash that feeds each field in turn. Times hash by
// rational value (their own hashValue()).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace tamsel::engine::FileTranscription {

inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

template <class T>
concept HashedByFields = requires {
  typename T::HashedByFields;
  T::fields();
};

template <class T>
std::size_t hashOf(const T& value);

namespace hash_detail {
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
}  // namespace hash_detail

template <class T>
std::size_t hashOf(const T& value) {
  if constexpr (requires { value.hashValue(); }) {
    return value.hashValue();
  } else if constexpr (std::is_enum_v<T>) {
    return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (hash_detail::IsOptional<T>::value) {
    return value ? hashCombine(1, hashOf(*value)) : 0;
  } else if constexpr (hash_detail::IsVector<T>::value) {
    std::size_t seed = value.size();
    for (const auto& element : value) seed = hashCombine(seed, hashOf(element));
    return seed;
  } else if constexpr (HashedByFields<T>) {
    std::size_t seed = 0;
    std::apply([&](const auto&... field) { ((seed = hashCombine(seed, hashOf(value.*(field.member)))), ...); },
               T::fields());
    return seed;
  } else {
    return std::hash<T>{}(value);
  }
}

}  // namespace tamsel::engine::FileTranscription

template <tamsel::engine::FileTranscription::HashedByFields T>
struct std::hash<T> {
  std::size_t operator()(const T& value) const { return tamsel::engine::FileTranscription::hashOf(value); }
};
