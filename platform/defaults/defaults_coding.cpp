#include "platform/defaults/defaults_coding.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/os/base64.h"
#include "platform/os/json.h"

namespace tamsel::platform {
namespace {

constexpr std::string_view kDateTag = "$date";
constexpr std::string_view kDataTag = "$data";
constexpr std::string_view kObjectTag = "$object";
constexpr long double kDateLimitSeconds = 8589934592.0L;  // 2^33

bool looksTagged(const nlohmann::json& object) {
  return object.size() == 1 && object.begin().key().starts_with('$');
}

// Every member of a JSON object, each decoded (tags are not looked for at this level).
std::expected<DefaultsValue, std::string> decodeDictionary(const nlohmann::json& object) {
  DefaultsDictionary dictionary;
  for (const auto& [key, element] : object.items()) {
    auto decoded = decodeDefaultsValue(element);
    if (!decoded) return std::unexpected(decoded.error());
    dictionary.emplace(key, std::move(*decoded));
  }
  return DefaultsValue(std::move(dictionary));
}

}  // namespace

nlohmann::json encodeDefaultsValue(const DefaultsValue& value) {
  return std::visit(
      [](const auto& held) -> nlohmann::json {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, Date>) {
          const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(held.time_since_epoch()).count();
          return nlohmann::json::object({{std::string(kDateTag), static_cast<double>(micros) / 1e6}});
        } else if constexpr (std::is_same_v<Held, DefaultsData>) {
          return nlohmann::json::object({{std::string(kDataTag), base64Encode(held)}});
        } else if constexpr (std::is_same_v<Held, DefaultsArray>) {
          nlohmann::json array = nlohmann::json::array();
          for (const auto& element : held) array.push_back(encodeDefaultsValue(element));
          return array;
        } else if constexpr (std::is_same_v<Held, DefaultsDictionary>) {
          nlohmann::json object = nlohmann::json::object();
          for (const auto& [key, element] : held) object[key] = encodeDefaultsValue(element);
          if (looksTagged(object)) return nlohmann::json::object({{std::string(kObjectTag), std::move(object)}});
          return object;
        } else {
          return held;
        }
      },
      value.storage);
}

std::expected<DefaultsValue, std::string> decodeDefaultsValue(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return DefaultsValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return DefaultsValue(json.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto value = json.get<std::uint64_t>();
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected("integer " + std::to_string(value) + " out of range");
      }
      return DefaultsValue(static_cast<std::int64_t>(value));
    }
    case nlohmann::json::value_t::number_float:
      return DefaultsValue(json.get<double>());
    case nlohmann::json::value_t::string:
      return DefaultsValue(json.get<std::string>());
    case nlohmann::json::value_t::array: {
      DefaultsArray array;
      for (const auto& element : json) {
        auto decoded = decodeDefaultsValue(element);
        if (!decoded) return std::unexpected(decoded.error());
        array.push_back(std::move(*decoded));
      }
      return DefaultsValue(std::move(array));
    }
    case nlohmann::json::value_t::object: {
      if (looksTagged(json)) {
        const auto tagged = json.begin();
        const std::string& tag = tagged.key();
        const nlohmann::json& payload = tagged.value();
        if (tag == kDateTag) {
          if (!payload.is_number() || !std::isfinite(payload.get<double>())) return std::unexpected("malformed date");
          // Within ±2^33 s (years 1697 to 2242) the clock holds the date and the writer's seconds read
          // back to the same microsecond when scaled in extended precision; beyond, the conversion to
          // the clock's nanoseconds would overflow.
          const long double seconds = payload.get<double>();
          if (std::fabs(seconds) >= kDateLimitSeconds) return std::unexpected("malformed date");
          const auto micros = std::llround(seconds * 1e6L);
          return DefaultsValue(Date(std::chrono::duration_cast<Date::duration>(std::chrono::microseconds(micros))));
        }
        if (tag == kDataTag) {
          auto bytes = payload.is_string() ? base64Decode(payload.get<std::string>()) : std::nullopt;
          if (!bytes) return std::unexpected("malformed " + std::string(kDataTag));
          return DefaultsValue(std::move(*bytes));
        }
        if (tag == kObjectTag) {
          if (!payload.is_object()) return std::unexpected("malformed " + std::string(kObjectTag));
          return decodeDictionary(payload);
        }
        // An unknown tag (a later kind) reads as the dictionary it is.
      }
      return decodeDictionary(json);
    }
    default:
      return std::unexpected(std::string("a ") + json.type_name() + " is not a storable value");
  }
}

std::expected<void, std::string> checkStorable(const DefaultsValue& value) {
  auto written = plainJSON(encodeDefaultsValue(value));
  if (!written) return std::unexpected(written.error().description());
  return {};
}

std::string encodeDefaultsFile(const DefaultsDictionary& values) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : values) object[key] = encodeDefaultsValue(value);
  // Every value and key passed checkStorable when it was set, so the writer cannot fail here.
  return prettyJSON(object).value() + "\n";
}

std::expected<DefaultsDictionary, std::string> decodeDefaultsFile(std::string_view text) {
  auto json = parseJSON(text);
  if (!json) return std::unexpected(json.error().description());
  if (!json->is_object()) return std::unexpected(std::string("not a JSON object"));
  DefaultsDictionary values;
  for (const auto& [key, element] : json->items()) {
    auto decoded = decodeDefaultsValue(element);
    if (!decoded) return std::unexpected("key \"" + key + "\": " + decoded.error());
    values.emplace(key, std::move(*decoded));
  }
  return values;
}

}  // namespace tamsel::platform
