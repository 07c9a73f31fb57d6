#pragma once
// The defaults file's JSON form. Kinds JSON lacks are tagged objects of one key that starts with
// "$": {"$date": <seconds since 1970>}, {"$data": "<standard Base64 of the bytes>"}; a stored
// dictionary that would read as a tag is written inside {"$object": …}, so every value reads back as
// it was stored (a string never reads as data, nor data as a string or dictionary).
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/defaults/defaults_value.h"

namespace tamsel::platform {

nlohmann::json encodeDefaultsValue(const DefaultsValue& value);
// A value of the file; JSON null (which no writer stores) is refused.
std::expected<DefaultsValue, std::string> decodeDefaultsValue(const nlohmann::json& json);

// Whether `value` can be written: finite numbers and UTF-8 strings (keys too); else the reason.
std::expected<void, std::string> checkStorable(const DefaultsValue& value);

// A whole suite: the file's text (pretty, sorted keys) and back. A file that is not a JSON object
// of storable values is refused with the reason.
std::string encodeDefaultsFile(const DefaultsDictionary& values);
std::expected<DefaultsDictionary, std::string> decodeDefaultsFile(std::string_view text);

}  // namespace tamsel::platform
