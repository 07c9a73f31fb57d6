#pragma once
// The shape of every enumeration with payloads: one case at a time, each case a small struct with its
// own `name`. A type derives from its cases' holder and from OneOf, so that `IMERouteEvent::begin{...}`
// converts to an `IMERouteEvent` and `event.as<IMERouteEvent::begin>()` reads it; or a record holds
// `using Cases = OneOf<...>; Cases value;` when its cases are declared inside it (the wire records).
#include <concepts>
#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tamsel::platform {

template <class... Cases>
class OneOf {
 public:
  using Variant = std::variant<Cases...>;

  // The first case, as a std::variant starts (records read from JSON start from their default).
  OneOf() = default;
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
  const Variant& variant() const { return value_; }
  Variant& variant() { return value_; }
  // Calls visitor with the current case.
  template <class Visitor>
  decltype(auto) visit(Visitor&& visitor) const {
    return std::visit(std::forward<Visitor>(visitor), value_);
  }
  template <class Visitor>
  decltype(auto) visit(Visitor&& visitor) {
    return std::visit(std::forward<Visitor>(visitor), value_);
  }
  std::size_t index() const { return value_.index(); }

  bool operator==(const OneOf&) const = default;

 private:
  Variant value_;
};

}  // namespace tamsel::platform
