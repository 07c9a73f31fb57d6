#pragma once
// Tagged unions written as one flat JSON object: "type" holds the case name and the case record's
// fields stand beside it (the tab messages and the trace events). Each alternative is a record with
// fields() (protocol/wire/fields.h) and `static constexpr std::string_view caseName`. Reading is
// strict as the record coder is; an unknown "type" fails at the "type" key with `unknownText`
// followed by the value as received.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "protocol/wire/json_coding.h"

namespace tamsel::tab_captions {

template <class... Cases>
nlohmann::json encodeFlat(const std::variant<Cases...>& value) {
  return std::visit(
      [](const auto& record) {
        nlohmann::json out = protocol::encode(record);
        out["type"] = std::string(std::remove_cvref_t<decltype(record)>::caseName);
        return out;
      },
      value);
}

template <class Variant>
struct FlatReader;

template <class... Cases>
struct FlatReader<std::variant<Cases...>> {
  static std::expected<std::variant<Cases...>, protocol::DecodeError> read(const nlohmann::json& json,
                                                                            std::string_view unknownText) {
    try {
      const protocol::JSONValue root(json);
      const std::string type = root.get<std::string>("type");
      std::optional<std::variant<Cases...>> out;
      ((type == Cases::caseName ? (void)(out = root.as<Cases>()) : void()), ...);
      if (!out) {
        return std::unexpected(
            protocol::DecodeError{protocol::DecodeError::Kind::dataCorrupted, "type", std::string(unknownText) + type});
      }
      return std::move(*out);
    } catch (const protocol::DecodeFailure& failure) {
      return std::unexpected(failure.error);
    }
  }
};

template <class Variant>
std::expected<Variant, protocol::DecodeError> decodeFlat(const nlohmann::json& json, std::string_view unknownText) {
  return FlatReader<Variant>::read(json, unknownText);
}

}  // namespace tamsel::tab_captions
