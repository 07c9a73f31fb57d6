#pragma once
// A value stored in a defaults suite: boolean, integer, double, string, date, data (bytes), list or
// dictionary, stored as given (an integer stays an integer, a double a double, bytes stay bytes and
// never read as a string).
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tamsel::platform {

// A point in wall-clock time (a `Date`); stored with microsecond precision.
using Date = std::chrono::system_clock::time_point;
// Bytes (a `Data`), a kind of its own beside strings.
using DefaultsData = std::vector<std::uint8_t>;

struct DefaultsValue;
using DefaultsArray = std::vector<DefaultsValue>;
using DefaultsDictionary = std::map<std::string, DefaultsValue, std::less<>>;

struct DefaultsValue {
  using Storage = std::variant<bool, std::int64_t, double, std::string, Date, DefaultsData, DefaultsArray, DefaultsDictionary>;

  DefaultsValue(bool value) : storage(value) {}
  template <class Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
  DefaultsValue(Integer value) : storage(static_cast<std::int64_t>(value)) {}
  DefaultsValue(double value) : storage(value) {}
  DefaultsValue(std::string value) : storage(std::move(value)) {}
  DefaultsValue(std::string_view value) : storage(std::string(value)) {}
  DefaultsValue(const char* value) : storage(std::string(value)) {}
  DefaultsValue(Date value) : storage(value) {}
  DefaultsValue(DefaultsData value) : storage(std::move(value)) {}
  DefaultsValue(DefaultsArray value) : storage(std::move(value)) {}
  DefaultsValue(DefaultsDictionary value) : storage(std::move(value)) {}
  // A list of strings, as the settings store device lists and languages.
  DefaultsValue(const std::vector<std::string>& strings) : storage(DefaultsArray(strings.begin(), strings.end())) {}

  template <class T>
  const T* get() const {
    return std::get_if<T>(&storage);
  }
  bool operator==(const DefaultsValue& other) const = default;

  Storage storage;
};

}  // namespace tamsel::platform
