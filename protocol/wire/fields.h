#pragma once
// How a record lists its JSON keys, and how an enumeration with payloads lists its cases.
//
// A record: `static constexpr auto fields()` returns a tuple of field("key", &Record::member);
// each key is the field's name, a std::optional member is left out of the JSON when absent.
// An enumeration with payloads: `using Cases = platform::OneOf<...>; Cases value;`, each
// alternative a struct with `static constexpr std::string_view name` (the case name) and,
// when it has a payload, its own fields() ("_0", "_1" for unlabelled values, labels otherwise).
// The coding of both is generic (json_coding.h); this header stays free of the JSON library.
#include <array>
#include <string_view>
#include <tuple>
#include <variant>

#include "platform/base/one_of.h"

namespace tamsel::protocol {

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
  return {key, member};
}

template <class Cases>
struct CaseNames;

template <class... Alternatives>
struct CaseNames<platform::OneOf<Alternatives...>> {
  static constexpr std::array<std::string_view, sizeof...(Alternatives)> names{Alternatives::name...};
};

}  // namespace tamsel::protocol
