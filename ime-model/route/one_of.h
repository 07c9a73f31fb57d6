#pragma once
// The shape of every enumeration with payloads in the route machines: one case at a time, each case
// a small struct with its own `name`. A type derives from its cases' holder and from OneOf, so that
// `IMERouteEvent::begin{...}` converts to an `IMERouteEvent` and `event.as<IMERouteEvent::begin>()` reads it.
#include <concepts>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tamsel::ime_model {

template <class... Cases>
class OneOf {
 public:
  template <class Case>
    requires(std::same_as<std::remove_cvref_t<Case>, Cases> || ...)
  OneOf(Case&& value) : value_(std::forward<Case>(value)) {}  // implicit: a case is a value of its type

  template <class Case>
  bool is() const {
    return std::holds_alternative<Case>(value_);
  }
  // The case's payload, or null when the value is another case.
  template <class Case>
  const Case* as() const {
    return std::get_if<Case>(&value_);
  }
  template <class Case>
  Case* as() {
    return std::get_if<Case>(&value_);
  }
  // The case name, for log lines.
  std::string_view caseName() const {
    return std::visit([](const auto& value) { return std::string_view(std::remove_cvref_t<decltype(value)>::name); },
                      value_);
  }
  const std::variant<Cases...>& variant() const { return value_; }

  bool operator==(const OneOf&) const = default;

 private:
  std::variant<Cases...> value_;
};

}  // namespace tamsel::ime_model
